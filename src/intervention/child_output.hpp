#pragma once

#include <string>
#include <vector>

namespace vardex::intervention {

// The parent's reading end of one of a child's output pipes. What the child
// prints is cut into messages as it arrives (at newlines and at the end of each
// read) and kept until flush(), so that normally the messages follow the line
// that reports how the command ended; a command that prints a lot has its
// messages logged early instead of stalling on a full pipe.
class pipe_reader {
public:
    // Takes ownership of `fd` and makes it non-blocking. `stream` is "stdout" or "stderr".
    pipe_reader(int fd, const char* stream, int level, const std::string& run_prefix);
    ~pipe_reader();
    pipe_reader(const pipe_reader&) = delete;
    pipe_reader& operator=(const pipe_reader&) = delete;

    // The descriptor to poll, -1 once the pipe is finished (end of file or a read error).
    int poll_fd() const { return open_ ? fd_ : -1; }

    // Reads what is available now, at most one chunk.
    void read_once();
    // Reads until nothing is left right now or the pipe is finished.
    void drain();
    // Logs the messages gathered so far, in order.
    void flush();
    // Logs early when more than this many bytes of messages are waiting.
    static constexpr std::size_t held_bytes_limit = 64 * 1024;

private:
    struct message {
        bool read_error;
        std::string text; // a line of output, or the description of the read error
    };

    // Returns false when nothing was there to read.
    bool read_chunk();
    void keep(bool read_error, std::string text);

    int fd_;
    bool open_ = true;
    const char* stream_;
    int level_;
    const std::string& run_prefix_;
    std::vector<message> held_;
    std::size_t held_bytes_ = 0;
};

} // namespace vardex::intervention
