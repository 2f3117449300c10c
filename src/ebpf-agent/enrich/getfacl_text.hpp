#pragma once

#include <string>

namespace vardex::agent::enrich {

// ACL listing of `path` as `getfacl -- path` prints it (leading slashes removed from the name,
// default entries of a directory included), without its final newline; empty when the file or its
// ACL cannot be read.
std::string getfacl_text(const std::string& path);

} // namespace vardex::agent::enrich
