/*
 * Reads one link in a process's /proc directory: pid 42 and leaf "exe" give the target of
 * /proc/42/exe.
 */
#include "ebpf-agent/enrich/proc_links.hpp"

#include "ebpf-agent/text/event_text.hpp"

#include <unistd.h>

namespace vardex::agent::enrich {

using text::append_decimal;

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
    // readlink writes no terminating NUL, so the returned length marks the end.
    return std::string(target, static_cast<std::size_t>(length));
}

} // namespace vardex::agent::enrich
