#pragma once

#include <filesystem>
#include <ostream>
#include <string>

namespace vardex::desktop {

// Creates or truncates the regular file at path, never through a symbolic
// link (a link or any other kind of file there fails), and gives it mode 0666.
bool create_empty_readable(const std::string& path);

// Appends, line by line, every regular file below directory whose extension is
// exactly the given one, except files named alerts.log. A failing walk is
// logged and ends the walk; what was appended stays.
void append_alert_logs(const std::filesystem::path& directory, const std::string& extension, std::ostream& out);

// /tmp/vardex_alerts.log from the engine's alert logs: 0, or -1 when the bundle
// file cannot be created, made readable for everyone or reopened.
int generate_log_bundle();

} // namespace vardex::desktop
