#pragma once

namespace vardex::desktop {

// Where the analysis engine (the systemd unit "vardex-research") keeps what the
// service reads and edits. Paths go through libs::root_path before use.
inline constexpr char engine_configuration_path[] = "/etc/vardex/research/etc/ossec.conf";
inline constexpr char engine_state_path[] = "/var/lib/vardex/var/run/vardex-research.state";
inline constexpr char engine_alerts_directory[] = "/var/log/vardex/logs/alerts";

// The log bundle the front end offers to the user.
inline constexpr char alerts_bundle_path[] = "/tmp/vardex_alerts.log";

} // namespace vardex::desktop
