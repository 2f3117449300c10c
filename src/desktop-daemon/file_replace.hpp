#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vardex::desktop {

// The whole file as bytes; empty optional when it cannot be opened or read.
std::optional<std::string> read_whole_file(const std::string& path);

// Replaces the contents of an existing file. The new text goes to a temporary
// file beside the target (through a symbolic link: beside the file it names),
// gets the old owner and mode and is renamed over it, so a failed write leaves
// the old file whole and readers never see a half-written one.
// When given, accept sees the finished temporary file (by its path) before the
// rename; a refused candidate is removed and the target stays as it was.
using candidate_check = std::function<bool(const std::string& candidate_path)>;
bool replace_file(const std::string& path, std::string_view contents, const candidate_check& accept = {});

} // namespace vardex::desktop
