#pragma once

#include <string>

namespace vardex::desktop {

struct notify_settings {
    std::string disabled;
    std::string timeout;
    std::string fold;
};

// The notification elements ossec_config/alerts/notify/notify_* of the
// analysis engine's configuration. 0, or -1 when the file cannot be read or
// parsed or lacks alerts or notify.
int read_notify_settings(notify_settings& settings);

// Writes all three (none may be empty) and saves the whole document, every
// element on its own line without indentation or declaration; the file is
// replaced in one step. 0 or -1.
int write_notify_settings(const notify_settings& settings);

} // namespace vardex::desktop
