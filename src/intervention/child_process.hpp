#pragma once

#include "child_environment.hpp"
#include "child_identity.hpp"
#include "intervention_config.hpp"

#include <csignal>
#include <string>

namespace vardex::intervention {

// The pipes a child writes into; each pair is {reading end, writing end}, all close-on-exec.
struct child_descriptors {
    int stdout_pipe[2];
    int stderr_pipe[2];
    int failure_pipe[2]; // end of file without a report: the command started
};

class child_plan;

// The forked child's side of a run: starts its own session (so that its whole
// process group can be killed), moves to "/", takes the group and user, sends
// its output into the pipes and becomes the command. It never returns.
[[noreturn]] void run_child(const child_plan& plan, const child_descriptors& descriptors);

// Everything the child of a run needs, prepared before the fork: a child of a
// threaded process may only make async-signal-safe calls until it executes the
// command, so it looks up, allocates and formats nothing itself.
class child_plan {
public:
    // Resolves the action's accounts for this run; throws as resolve_identity does.
    child_plan(const intervention_action& action, const std::string& argument, bool keep_working_directory,
               const sigset_t& signal_mask);
    child_plan(const child_plan&) = delete;
    child_plan& operator=(const child_plan&) = delete;

    const child_identity& identity() const { return identity_; }

private:
    friend void run_child(const child_plan& plan, const child_descriptors& descriptors);

    child_identity identity_;
    std::string program_;
    std::string argument_;
    char* words_[3];
    child_environment environment_;
    bool keep_working_directory_;
    sigset_t signal_mask_;
};

// The step at which a child failed before its command started.
enum class child_step { new_session, working_directory, groups, group, user, standard_output, standard_error, exec };

// What a child that failed writes into its failure pipe before it ends with status 1.
struct child_failure {
    child_step step;
    int error; // errno of the failed call
};

// The text a failure report stands for: "<what failed>: <error description>".
std::string describe(const child_failure& failure, const intervention_action& action, const child_identity& identity);

} // namespace vardex::intervention
