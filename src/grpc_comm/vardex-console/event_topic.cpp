/*
 * Finds an event's type bit by comparing its name with a list of prefixes, where the first match
 * wins. "create" has to stay last because it also begins "createprocess_" and "createpipe", and
 * "createpipe_mknod" has to precede "createpipe", or it would yield CREATEPIPE instead of
 * CREATEFILE.
 */
#include "grpc_comm/vardex-console/event_topic.hpp"

#include "ebpf-kernel/ebpf_types.h"

#include <array>
#include <utility>

namespace data_comm::console {
namespace {

// Prefixes are tried in order: the longer, more specific ones first.
constexpr std::array<std::pair<std::string_view, uint32_t>, 17> prefixes{{
    {"createprocess_", CREATPROCESS},
    {"destoryprocess_", DESTROYPROCESS},
    {"getprocessattr_", GETPROCESSATTR},
    {"setprocessattr", SETPROCESSATTR},
    {"createpipe_mknod", CREATEFILE},
    {"createpipe", CREATEPIPE},
    {"execve_cmd", EXECCMD},
    {"callapi", CALLAPI},
    {"port_accessed", ACCESSPORT},
    {"connect_net", CONNECTNET},
    {"writefile", WRITEFILE},
    {"readfile", READFILE},
    {"delf", DELFILE},
    {"setfileattr", SETFILEATTR},
    {"getfileattr", SETFILEATTR},
    {"removexattr", SETFILEATTR},
    {"create", CREATEFILE},
}};

} // namespace

uint32_t topic_of_event(std::string_view name)
{
    // "createfile" matches none of the longer "create..." entries and so reaches the last one,
    // CREATEFILE.
    for (const auto& [prefix, topic] : prefixes)
        if (name.starts_with(prefix))
            return topic;
    return 0;
}

} // namespace data_comm::console
