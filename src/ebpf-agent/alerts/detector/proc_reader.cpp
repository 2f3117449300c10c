/*
 * Reads process facts from /proc and turns them into plain values. Paths are built from the pid,
 * links go through read_link and text files through read_kernel_file, and the parsers then pick
 * numbers out of the text. The descriptor readers are layered: for_each_descriptor walks the
 * directory, read_descriptor_entries collects a bounded list from it, and read_descriptor_list
 * keeps the targets. Failures come back as empty results, so callers need no error path.
 */
#include "ebpf-agent/alerts/detector/proc_reader.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>

namespace vardex::agent::detector {

namespace {

std::string proc_path(process_id pid, std::string_view tail)
{
    std::string path = "/proc/" + std::to_string(pid);
    path += tail;
    return path;
}

std::string read_link(const std::string& path)
{
    // readlink writes no terminating NUL, so the string is built from the returned length. An
    // error gives -1 and thus an empty string.
    char target[max_link_target];
    ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

struct dir_closer {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

std::optional<process_id> parse_pid(std::string_view text)
{
    process_id value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be one number in range: "12" passes, while "12a", "" and an overflowing
    // value give nullopt.
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

std::string read_kernel_file(const std::string& path)
{
    std::string content;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return content;
    char chunk[4096];
    // Reads until end of file instead of asking for a size first, since /proc files commonly
    // report size 0. An error midway returns what has been read so far.
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        content.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

std::string read_descriptor_link(process_id pid, int fd)
{
    return read_link(proc_path(pid, "/fd/" + std::to_string(fd)));
}

void for_each_descriptor(process_id pid, const std::function<bool(int fd, std::string_view target)>& visit)
{
    const std::string dir_path = proc_path(pid, "/fd");
    std::unique_ptr<DIR, dir_closer> dir(::opendir(dir_path.c_str()));
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir.get())) {
        // Skips "." and "..", which are directories.
        if (entry->d_type != DT_LNK)
            continue;
        std::string_view name = entry->d_name;
        auto fd = parse_pid(name);
        if (!fd)
            continue;
        std::string target = read_link(dir_path + "/" + entry->d_name);
        // The descriptor may have been closed since readdir listed it.
        if (target.empty())
            continue;
        // The view passed to visit refers to a local string, so a visitor must copy what it keeps.
        // An early return still closes the directory through dir_closer.
        if (!visit(static_cast<int>(*fd), target))
            return;
    }
}

std::vector<descriptor_entry> read_descriptor_entries(process_id pid)
{
    std::vector<descriptor_entry> entries;
    for_each_descriptor(pid, [&entries](int fd, std::string_view target) {
        entries.push_back({fd, std::string(target)});
        // Tested after the push, so the walk stops with exactly max_descriptor_entries entries.
        return entries.size() < max_descriptor_entries;
    });
    return entries;
}

std::vector<std::string> read_descriptor_list(process_id pid)
{
    std::vector<std::string> targets;
    for (auto& entry : read_descriptor_entries(pid))
        targets.push_back(std::move(entry.target));
    return targets;
}

std::optional<process_id> read_parent(process_id pid)
{
    constexpr std::string_view label = "PPid:";
    const std::string status = read_kernel_file(proc_path(pid, "/status"));
    std::string_view rest = status;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // The last line may lack a newline; rest then becomes empty and ends the loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.starts_with(label))
            continue;
        line.remove_prefix(label.size());
        // With nothing but blanks left, find_first_not_of gives npos; min turns that into the
        // whole length, and parse_pid rejects the empty rest. "PPid:\t1234" leaves "1234".
        line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
        return parse_pid(line);
    }
    return std::nullopt;
}

std::vector<process_id> read_children(process_id pid)
{
    std::vector<process_id> children;
    // The file lists pids separated by blanks, so "12 34 " yields 12 and 34.
    const std::string text = read_kernel_file(proc_path(pid, "/task/" + std::to_string(pid) + "/children"));
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        // min covers a last pid with no separator after it.
        std::size_t end = std::min(rest.find_first_of(" \n"), rest.size());
        if (auto child = parse_pid(rest.substr(0, end)))
            children.push_back(*child);
        rest.remove_prefix(end);
    }
    return children;
}

std::string read_command_line(process_id pid)
{
    std::string line = read_kernel_file(proc_path(pid, "/cmdline"));
    // The NUL that ends the last argument becomes a trailing blank, which redirects_to_socket
    // needs to find a redirection at the very end of the line.
    std::replace(line.begin(), line.end(), '\0', ' ');
    return line;
}

} // namespace vardex::agent::detector
