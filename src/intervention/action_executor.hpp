#pragma once

#include "intervention_config.hpp"

#include "libs/intervention_cmd.hpp"
#include "libs/worker_runner.hpp"

#include <csignal>

namespace vardex::intervention {

struct executor_settings {
    bool keep_working_directory = false; // "-x": children stay in the daemon's directory
    sigset_t child_signal_mask{};        // restored in each child before the command starts
};

// Runs one validated command in a child and logs how it ended and what it printed.
// Throws when pipes or the child cannot be created.
void run_action(const intervention_action& action, const libs::intervention_cmd& command,
                const executor_settings& settings);

// Thread body "[pw]": runs queued commands one at a time, in order, until the stop marker.
// An exception that ends it goes to `errors`.
void execute_commands(libs::command_queue& queue, const intervention_config& config, const executor_settings& settings,
                      libs::thread_errors& errors);

} // namespace vardex::intervention
