#pragma once

#include "intervention_config.hpp"

#include <csignal>
#include <string>

namespace vardex::intervention {

struct child_setup {
    int stdout_pipe[2];
    int stderr_pipe[2];
    bool keep_working_directory; // the daemon's "-x"
    sigset_t signal_mask;        // the mask the daemon had before it blocked its stop signals
};

// The forked child's side of a run: moves to "/", takes the action's group and
// user, sends its output into the pipes and becomes the command. Any failure
// is logged and ends the child with status 1; it never returns.
[[noreturn]] void run_child(const intervention_action& action, const std::string& argument, const child_setup& setup);

} // namespace vardex::intervention
