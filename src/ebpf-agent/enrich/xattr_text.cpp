/*
 * Fetches an extended attribute as text with one call into a fixed buffer.
 */
#include "ebpf-agent/enrich/xattr_text.hpp"

#include <cstring>
#include <sys/xattr.h>

namespace vardex::agent::enrich {

std::string read_xattr_text(const std::string& path, const std::string& name)
{
    char value[256];
    const ssize_t length = ::getxattr(path.c_str(), name.c_str(), value, sizeof value);
    if (length < 0)
        return {};
    // The value need not contain a NUL, so the scan stops at its length.
    return std::string(value, ::strnlen(value, static_cast<std::size_t>(length)));
}

} // namespace vardex::agent::enrich
