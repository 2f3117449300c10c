#pragma once

#include <string>

namespace vardex::agent {

// ACL listing of `path` as getfacl prints it, without its final newline; empty when
// getfacl cannot be started. getfacl's own diagnostics go to our standard error.
std::string getfacl_text(const std::string& path);

} // namespace vardex::agent
