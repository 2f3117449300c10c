/*
 * Searches the argument text for a pavex_set command that also has a -v value, and returns its
 * target: "pavex_set -n web -v 1" gives "web".
 */
#include "ebpf-agent/render/correlation/label_target.hpp"

#include <regex>

namespace vardex::agent::render {

std::string label_command_target(std::string_view argv)
{
    // Static, so the pattern is compiled only once.
    static const std::regex label_command_pattern(
        R"((?:sudo\s+)?pavex_set(?:\s+-r)?(?:\s+(-n\s+\S+|\S+))(?:\s+\S+)*\s+-v\s+(\S+))", std::regex::ECMAScript);
    std::cmatch match;
    if (!std::regex_search(argv.begin(), argv.end(), match, label_command_pattern))
        return {};
    std::string target = match[1].str();
    if (target.starts_with("-n "))
        target.erase(0, 3);
    return target;
}

} // namespace vardex::agent::render
