/*
 * Turns the text of a /proc descriptor link into a link_kind, reading inode numbers out of the
 * text itself and asking the file system only about absolute paths.
 */
#include "ebpf-agent/alerts/detector/descriptor_link.hpp"

#include <sys/stat.h>

#include <charconv>
#include <string>

namespace vardex::agent::detector {

namespace {

constexpr std::string_view pipe_prefix = "pipe:[";
constexpr std::string_view socket_prefix = "socket:[";

std::uint64_t leading_number(std::string_view text)
{
    std::uint64_t value = 0;
    // Parsing stops at the closing bracket, so "pipe:[4711]" yields 4711. Missing digits or an
    // overflowing number yield 0, which reads as no inode.
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc{})
        return 0;
    return value;
}

} // namespace

link_kind classify_link(std::string_view target)
{
    link_kind kind;
    if (target.starts_with(pipe_prefix)) {
        kind.pipe = true;
        kind.pipe_inode = leading_number(target.substr(pipe_prefix.size()));
    } else if (target.starts_with(socket_prefix)) {
        kind.socket_inode = leading_number(target.substr(socket_prefix.size()));
    } else if (target.starts_with('/')) {
        // Only absolute targets name files; anything else ("anon_inode:...")
        // must not be resolved against the agent's working directory.
        struct stat st {};
        // The view need not end in a NUL, hence the copy. A failed stat leaves the kind empty.
        if (::stat(std::string(target).c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
            kind.pipe = true;
            kind.pipe_inode = st.st_ino;
        }
    }
    return kind;
}

} // namespace vardex::agent::detector
