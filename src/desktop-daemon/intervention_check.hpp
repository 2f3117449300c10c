#pragma once

#include <string>

namespace vardex::desktop {

// Whether the installed intervention daemon would start with the file as its
// configuration: runs `/usr/sbin/vardex-intervention -C -c <path>`, which makes
// every check of a start (accounts, commands, log), and wants exit status 0.
// A refusal is logged with the daemon's reason.
bool intervention_daemon_accepts(const std::string& path);

} // namespace vardex::desktop
