#include "paths.hpp"

#include <cstdlib>

namespace vardex::libs {

std::string root_prefix()
{
    // secure_getenv: a set-id program linking this library must not let its
    // caller move its files.
    const char* root = secure_getenv("VARDEX_ROOT");
    if (root == nullptr || *root == '\0')
        return {};
    std::string prefix(root);
    while (prefix.size() > 1 && prefix.back() == '/')
        prefix.pop_back();
    return prefix == "/" ? std::string() : prefix;
}

std::string root_path(std::string_view absolute_path)
{
    std::string path = root_prefix();
    path.append(absolute_path);
    return path;
}

} // namespace vardex::libs
