#include "ebpf-agent/enrich/proc_links.hpp"

#include "ebpf-agent/text/event_text.hpp"
#include "ebpf-agent/enrich/exe_cache.hpp"

#include <unistd.h>

namespace vardex::agent::enrich {

using text::append_decimal;
using text::field_text;

std::optional<std::string> read_proc_link(std::uint32_t pid, std::string_view leaf)
{
    std::string path = "/proc/";
    append_decimal(path, pid);
    path += '/';
    path += leaf;
    char target[4096];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    if (length < 0)
        return std::nullopt;
    return std::string(target, static_cast<std::size_t>(length));
}

std::string resolve_exe(const ebpf_event& event)
{
    const std::string_view comm = field_text(event.comm);
    if (auto exe = cached_exe(event.pid, comm))
        return std::move(*exe);
    if (auto exe = read_proc_link(event.pid, "exe")) {
        remember_exe(event.pid, comm, *exe);
        return std::move(*exe);
    }
    return std::string(comm);
}

} // namespace vardex::agent::enrich
