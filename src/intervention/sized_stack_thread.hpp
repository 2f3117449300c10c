#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace vardex::intervention {

// A joinable thread with a chosen stack size. The executor needs one: the
// standard regex matcher recurses once per character of the argument, and an
// argument of 16 KiB can overflow a default 8 MiB stack with a grouped pattern.
class sized_stack_thread {
public:
    // Throws std::system_error when the thread cannot be started.
    sized_stack_thread(std::size_t stack_size, std::function<void()> body);
    ~sized_stack_thread();
    sized_stack_thread(const sized_stack_thread&) = delete;
    sized_stack_thread& operator=(const sized_stack_thread&) = delete;

    void join();

private:
    pthread_t thread_{};
    bool joinable_ = false;
};

} // namespace vardex::intervention
