#include "agent_log.hpp"

#include "libs/control_escape.hpp"
#include "libs/paths.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vardex::agent {

namespace {

void report(const char* message, const std::string& path)
{
    const std::string text = message + path + '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace

std::string agent_log_path()
{
    return libs::root_path("/var/log/vardex/logs/vardex-ebpf.log");
}

void append_agent_log(const std::string& path, std::string_view text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        report("无法打开文件: ", path);
        return;
    }
    // Names in a record may hold any byte: one record stays exactly one line.
    const bool ends_line = text.ends_with('\n');
    std::string record(ends_line ? text.substr(0, text.size() - 1) : text);
    libs::escape_control_bytes(record);
    if (ends_line)
        record += '\n';
    write_all(fd, record);
    // On the open descriptor, so the mode lands on the file just written even if it is renamed meanwhile.
    if (::fchmod(fd, 0600) != 0)
        report("无法设置文件权限: ", path);
    ::close(fd);
}

} // namespace vardex::agent
