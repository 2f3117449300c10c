#pragma once

#include <string>
#include <string_view>

namespace vardex::agent {

// /var/log/vardex/logs/vardex-ebpf.log under the path seam.
std::string agent_log_path();

// Appends the one-line record `text` (caller supplies the newline; control bytes before it are
// written as \xHH) in one write and leaves the file at mode 0600.
// Failures are reported on standard error only; the caller carries on.
void append_agent_log(const std::string& path, std::string_view text);

} // namespace vardex::agent
