/*
 * A substring test over several fields; the process tree applies it to a process's command,
 * program and command line.
 */
#include "grpc_comm/vardex-console/text_filter.hpp"

namespace data_comm::console {

bool filter_matches(std::string_view needle, std::initializer_list<std::string_view> fields)
{
    if (needle.empty())
        return true;
    for (std::string_view field : fields)
        if (field.find(needle) != std::string_view::npos)
            return true;
    return false;
}

} // namespace data_comm::console
