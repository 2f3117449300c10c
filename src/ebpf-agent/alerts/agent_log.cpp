#include "ebpf-agent/alerts/agent_log.hpp"

#include "libs/control_escape.hpp"
#include "libs/paths.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace vardex::agent::alerts {

namespace {

void report(const char* message, const std::string& path)
{
    const std::string text = message + path + '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
}

// 0, or the error that ended the write.
int write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

// A log that cannot take records (full disk, quota, size limit) usually stays so for a while:
// say so once a minute rather than once per record, never not at all.
std::atomic<std::uint64_t> write_failures{0};

void report_write_failure(const std::string& path, int error, std::time_t now)
{
    write_failures.fetch_add(1, std::memory_order_relaxed);
    static std::mutex lock;
    static std::optional<std::time_t> last_report;
    std::lock_guard guard(lock);
    if (last_report && now >= *last_report && now - *last_report < write_failure_report_interval)
        return;
    last_report = now;
    report("无法写入文件: ", path + ": " + std::strerror(error));
}

} // namespace

std::uint64_t agent_log_write_failures()
{
    return write_failures.load(std::memory_order_relaxed);
}

std::string agent_log_path()
{
    return libs::root_path("/var/log/vardex/logs/vardex-ebpf.log");
}

void append_agent_log(const std::string& path, std::string_view text, std::time_t now)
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
    if (const int error = write_all(fd, record); error != 0)
        report_write_failure(path, error, now);
    // On the open descriptor, so the mode lands on the file just written even if it is renamed meanwhile.
    if (::fchmod(fd, 0600) != 0)
        report("无法设置文件权限: ", path);
    ::close(fd);
}

} // namespace vardex::agent::alerts
