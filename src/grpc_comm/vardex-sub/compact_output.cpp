/*
 * Gathers what a line needs besides the message and hands it to compact_line, which does the
 * formatting. The width last read is kept in the object without a lock, so one object belongs to
 * one thread.
 */
#include "grpc_comm/vardex-sub/compact_output.hpp"

#include "grpc_comm/vardex-sub/compact_line.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace data_comm {
namespace {

constexpr std::chrono::milliseconds width_refresh{250};

} // namespace

compact_output::compact_output(int fd, bool color) : fd_(fd), color_(color) {}

std::string compact_output::line(const Message& message)
{
    return compact_line(
        message, received_time(), [this](std::string_view uid) { return users_.of(uid); },
        {width(), color_});
}

std::string compact_output::received_time()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    char text[40];
    // Nanoseconds are cut, not rounded, to milliseconds: 123456789 gives 123.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min, local.tm_sec,
                  now.tv_nsec / 1000000);
    return text;
}

std::size_t compact_output::width()
{
    const auto now = std::chrono::steady_clock::now();
    // Within the interval the last width is used again, so a burst of lines does not cost a system
    // call each.
    if (now - width_read_ < width_refresh)
        return width_;
    width_read_ = now;
    winsize size{};
    // A terminal that reports 0 columns is treated like no terminal, and COLUMNS decides.
    if (isatty(fd_) && ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        width_ = size.ws_col;
    } else if (const char* columns = std::getenv("COLUMNS")) {
        std::size_t value = 0;
        const std::string_view text = columns;
        const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
        // Only a whole number counts: "80x" or an empty value gives 0, which means no limit.
        width_ = failure == std::errc() && end == text.data() + text.size() ? value : 0;
    } else {
        width_ = 0;
    }
    return width_;
}

} // namespace data_comm
