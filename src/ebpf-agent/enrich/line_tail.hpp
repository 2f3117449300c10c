#pragma once

#include "libs/event_line.hpp"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vardex::agent::enrich {

// The last fields of a line that need a read which may wait (an attribute value, an ACL listing).
using tail_reader = std::function<libs::event_line()>;

// A tail being read on the attribute worker; the line it ends is published once it is done.
class pending_tail {
public:
    void finish(libs::event_line fields);
    // Waits for the worker and gives the fields (none when the read was skipped).
    libs::event_line take();

private:
    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    libs::event_line fields_;
};

// Fields to append now: the read's result, or none when a deferral scope on this thread takes
// the read to the attribute worker instead.
libs::event_line line_tail(tail_reader read);

// While alive on a ring thread, line_tail hands reads to the attribute worker. A queue
// that is full skips the read (counted) and the line goes out without it.
class tail_deferral {
public:
    tail_deferral();
    ~tail_deferral();
    tail_deferral(const tail_deferral&) = delete;
    tail_deferral& operator=(const tail_deferral&) = delete;

    // The tail of the line rendered in this scope, if one was deferred.
    std::shared_ptr<pending_tail> take() { return std::move(tail_); }

private:
    friend libs::event_line line_tail(tail_reader read);
    std::shared_ptr<pending_tail> tail_;
};

} // namespace vardex::agent::enrich
