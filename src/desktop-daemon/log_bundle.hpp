#pragma once

#include <filesystem>
#include <ostream>
#include <string>

namespace vardex::desktop {

// A new regular file at path, owned by root and group vardex (root when there
// is no such group), mode 0640, open for writing: whatever stood there before
// (a file someone else made or holds open, a hard or symbolic link) is removed
// first and never written to. -1 when that fails (a directory there, or
// something made at the path in between).
int create_new_bundle(const std::string& path);

// Appends, line by line, every regular file below directory whose extension is
// exactly the given one, except files named alerts.log. Symbolic links are
// neither entered nor read. A failing walk is logged and ends the walk; what
// was appended stays.
void append_alert_logs(const std::filesystem::path& directory, const std::string& extension, std::ostream& out);

// /tmp/vardex_alerts.log from the engine's alert logs, readable by root and
// the group vardex: 0, or -1 when the bundle file cannot be created.
int generate_log_bundle();

} // namespace vardex::desktop
