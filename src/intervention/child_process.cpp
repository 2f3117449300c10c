/*
 * Carries a run from the fork to its command. The parent builds a child_plan first, and run_child
 * then works through it in the forked child using system calls only. A step that goes wrong ends
 * in fail, which sends the step and its errno through the failure pipe, and describe turns that
 * record into text.
 */
#include "child_process.hpp"

#include "libs/exceptions.hpp"

#include <grp.h>
#include <unistd.h>

#include <cerrno>

namespace vardex::intervention {

// words_ is the argument vector and points into program_ and argument_, so those two must be
// declared before it and stay unchanged. A copied plan would point into the strings of the other
// one. The argument remains one word even if it contains spaces, since no shell splits it.
child_plan::child_plan(const intervention_action& action, const std::string& argument, bool keep_working_directory,
                       const sigset_t& signal_mask)
    : identity_(resolve_identity(action)),
      program_(action.command),
      argument_(argument),
      words_{program_.data(), argument_.data(), nullptr},
      keep_working_directory_(keep_working_directory),
      signal_mask_(signal_mask)
{
}

namespace {

// Only async-signal-safe calls from here on: write() and _exit().
[[noreturn]] void fail(const child_descriptors& descriptors, child_step step)
{
    // errno is saved first, before write can change it.
    const child_failure failure{step, errno};
    [[maybe_unused]] const ssize_t written = write(descriptors.failure_pipe[1], &failure, sizeof failure);
    // _exit: the parent's atexit handlers and buffered streams are not ours to run.
    _exit(1);
}

} // namespace

void run_child(const child_plan& plan, const child_descriptors& descriptors)
{
    if (setsid() < 0)
        fail(descriptors, child_step::new_session);
    if (!plan.keep_working_directory_ && chdir("/") != 0)
        fail(descriptors, child_step::working_directory);
    // Groups and gid come before the uid, because after setuid to an ordinary user the process may
    // no longer change them.
    const child_identity& identity = plan.identity_;
    if (identity.groups && setgroups(identity.groups->size(), identity.groups->data()) != 0)
        fail(descriptors, child_step::groups);
    if (identity.gid && setgid(*identity.gid) != 0)
        fail(descriptors, child_step::group);
    if (identity.uid && setuid(*identity.uid) != 0)
        fail(descriptors, child_step::user);
    // The copies made by dup2 are not close-on-exec, so they stay open in the command.
    if (dup2(descriptors.stdout_pipe[1], STDOUT_FILENO) < 0)
        fail(descriptors, child_step::standard_output);
    if (dup2(descriptors.stderr_pipe[1], STDERR_FILENO) < 0)
        fail(descriptors, child_step::standard_error);
    // The writing end of the failure pipe is left open for a late report. A successful execve
    // closes it, which the parent sees as end of file.
    for (const int fd : {descriptors.stdout_pipe[0], descriptors.stdout_pipe[1], descriptors.stderr_pipe[0],
                         descriptors.stderr_pipe[1], descriptors.failure_pipe[0]})
        close(fd);
    // execve keeps the signal mask, so the command starts with the one set here.
    pthread_sigmask(SIG_SETMASK, &plan.signal_mask_, nullptr);
    execve(plan.program_.c_str(), plan.words_, plan.environment_.entries());
    fail(descriptors, child_step::exec);
}

std::string describe(const child_failure& failure, const intervention_action& action, const child_identity& identity)
{
    std::string what;
    switch (failure.step) {
    case child_step::new_session: what = "Can not start a new session"; break;
    case child_step::working_directory: what = "Can not chdir to '/'"; break;
    case child_step::groups: what = "Can not set supplementary groups of user '" + action.user + "'"; break;
    // The setgid and setuid steps run only with an id present, so 0 does not show up for the
    // identity of the same plan.
    case child_step::group: what = "Can not setgid to gid " + std::to_string(identity.gid.value_or(0)); break;
    case child_step::user: what = "Can not setuid to uid " + std::to_string(identity.uid.value_or(0)); break;
    case child_step::standard_output: what = "Can not redirect stdout"; break;
    case child_step::standard_error: what = "Can not redirect stderr"; break;
    case child_step::exec: what = "Can not exec '" + action.command + "'"; break;
    }
    // The exception takes its error description from errno, so the child's value is put there
    // first.
    errno = failure.error;
    return libs::errno_exception(what).what();
}

} // namespace vardex::intervention
