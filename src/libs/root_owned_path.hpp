#pragma once

#include <optional>
#include <string>

namespace vardex::libs {

// What a symbolic link as the last part of the path means.
enum class last_link { follow, refuse };

// Why root must not run or install what `path` names: empty when the path is
// absolute and names a regular file owned by root, not writable by its group
// or others, reached only through directories and symbolic links that no one
// but root can change. A name in a sticky directory (such as /tmp) counts as
// root's when root owns the name itself, since no one else may rename it.
// Checking the path, not an open descriptor, is what makes this hold later:
// whoever opens the path afterwards finds the same file.
std::optional<std::string> find_untrusted_step(const std::string& path, last_link link);

} // namespace vardex::libs
