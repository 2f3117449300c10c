/*
 * Turns one child's output pipe into log messages without ever blocking on it. read_once and drain
 * both go through read_chunk, which cuts the bytes into lines and hands them to keep; flush logs
 * the held lines in order and empties the list. End of file or a read error clears open_, and from
 * then on no call reads again.
 */
#include "child_output.hpp"

#include "error_text.hpp"
#include "libs/control_escape.hpp"

#include "libs/logger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace vardex::intervention {

namespace {

constexpr std::size_t chunk_size = 4096;

} // namespace

pipe_reader::pipe_reader(int fd, const char* stream, int level, const std::string& run_prefix)
    : fd_(fd), stream_(stream), level_(level), run_prefix_(run_prefix)
{
    // Once the child has ended, a grandchild may still hold the pipe open: never wait on it.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

pipe_reader::~pipe_reader() { close(fd_); }

void pipe_reader::read_once()
{
    if (open_)
        read_chunk();
}

void pipe_reader::drain()
{
    while (open_ && read_chunk()) {
    }
}

bool pipe_reader::read_chunk()
{
    char buffer[chunk_size];
    ssize_t count;
    do
        count = read(fd_, buffer, sizeof buffer);
    while (count < 0 && errno == EINTR);

    // An empty pipe is not an error: open_ stays true, so a later call can read more. Other errors
    // are queued as a message, which keeps them in order with the output.
    if (count < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return false;
        keep(true, error_text(errno));
        open_ = false;
        return false;
    }
    if (count == 0) {
        open_ = false;
        return false;
    }

    std::string_view chunk(buffer, static_cast<std::size_t>(count));
    // "a\n\nb" gives the messages "a" and "b", as empty lines are dropped. Without a newline, end
    // is npos and substr takes the rest, so a 5000-byte line read in full chunks becomes messages
    // of 4096 and 904 bytes.
    while (!chunk.empty()) {
        const std::size_t end = chunk.find('\n');
        const std::string_view line = chunk.substr(0, end);
        if (!line.empty())
            keep(false, std::string(line));
        if (end == std::string_view::npos)
            break;
        chunk.remove_prefix(end + 1);
    }
    if (held_bytes_ > held_bytes_limit)
        flush();
    return true;
}

void pipe_reader::keep(bool read_error, std::string text)
{
    held_bytes_ += text.size();
    held_.push_back(message{read_error, std::move(text)});
}

// The prefix must leave a quote open, because the text after it starts with the closing one.
void pipe_reader::flush()
{
    for (const message& held : held_) {
        if (held.read_error)
            VARDEX_LOG(libs::ERROR, "Can not read from child " << stream_ << " pipe: " << held.text);
        else
            VARDEX_LOG(level_, run_prefix_ << "' printed to " << stream_ << ": '" << libs::escape_for_log(held.text) << "'");
    }
    held_.clear();
    held_bytes_ = 0;
}

} // namespace vardex::intervention
