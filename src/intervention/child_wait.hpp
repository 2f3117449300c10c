#pragma once

#include "child_output.hpp"

#include <sys/types.h>

#include <cstdint>

namespace vardex::intervention {

enum class child_end_kind { exited, signalled, timed_out, wait_failed };

struct child_end {
    child_end_kind kind;
    int exit_status = 0; // for exited
    int wait_error = 0;  // errno of the failed status query, for wait_failed
    int kill_error = 0;  // errno of a failed SIGKILL, 0 when none was needed or it worked
};

// Waits for the child for up to `timeout_seconds`, reading both pipes
// meanwhile, and notices its end at once. A child past its time, or whose
// status cannot be queried, is killed with its whole process group (it must
// lead one) and then reaped, so none is left behind.
child_end wait_for_child(pid_t pid, std::uint32_t timeout_seconds, pipe_reader& out, pipe_reader& err);

} // namespace vardex::intervention
