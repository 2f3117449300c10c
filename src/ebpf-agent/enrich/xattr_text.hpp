#pragma once

#include <string>

namespace vardex::agent::enrich {

// Value of extended attribute `name` of `path` up to its first NUL; empty when it
// cannot be read or is longer than 256 bytes.
std::string read_xattr_text(const std::string& path, const std::string& name);

} // namespace vardex::agent::enrich
