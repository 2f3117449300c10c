// A program whose standard output is read line by line on a thread of ours.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class piped_process {
public:
    using line_handler = std::function<void(std::string_view line)>;

    // Starts `arguments` in a new session; every line it prints goes to `on_line` (on the
    // reading thread); its standard error goes to `errors` (a file) when given.
    piped_process(const std::vector<std::string>& arguments, line_handler on_line, const char* errors = nullptr);
    // Ends the program (SIGINT, then SIGKILL after a grace period) and the reading thread.
    ~piped_process();
    piped_process(const piped_process&) = delete;
    piped_process& operator=(const piped_process&) = delete;

    pid_t pid() const { return pid_; }

private:
    void read_lines(int fd);

    pid_t pid_ = -1;
    line_handler on_line_;
    std::thread reader_;
};
