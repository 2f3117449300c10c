/*
 * Takes commands from a queue and runs each accepted one in a child process. execute_commands pops
 * a command, has it checked against the configuration and passes it to run_action, which prepares
 * a plan, forks, learns over a pipe whether the command started, then waits and logs the outcome.
 * Problems in preparing or starting a single command are logged and the loop goes on, whereas a
 * failure to create pipes or fork is thrown, ends the loop and is handed to the shared error list.
 */
#include "action_executor.hpp"

#include "argument_check.hpp"
#include "child_output.hpp"
#include "child_process.hpp"
#include "child_wait.hpp"
#include "error_text.hpp"
#include "libs/control_escape.hpp"
#include "intervention_metrics.hpp"

#include "libs/exceptions.hpp"
#include "libs/logger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <optional>

namespace vardex::intervention {

namespace {

// The three pipes of one run; the parent keeps the reading ends.
class child_pipes {
public:
    child_pipes()
    {
        int* const pairs[] = {fds.stdout_pipe, fds.stderr_pipe, fds.failure_pipe};
        for (std::size_t made = 0; made < std::size(pairs); ++made) {
            // Close-on-exec matters most for the failure pipe: a successful exec closes the
            // child's writing end, and the resulting end of file is what tells the parent that the
            // command started.
            if (pipe2(pairs[made], O_CLOEXEC) != 0) {
                // Built before the closes below, which may change errno. Only the pairs already
                // made are closed.
                libs::errno_exception error("Can not not create pipes");
                for (std::size_t i = 0; i < made; ++i)
                    close_pair(pairs[i]);
                throw error;
            }
        }
    }

    // For use while all six descriptors are still open; after close_writing_ends or read_failure
    // it would close some numbers twice.
    void close_all()
    {
        for (int* pair : {fds.stdout_pipe, fds.stderr_pipe, fds.failure_pipe})
            close_pair(pair);
    }

    void close_writing_ends()
    {
        for (const int fd : {fds.stdout_pipe[1], fds.stderr_pipe[1], fds.failure_pipe[1]})
            close(fd);
    }

    child_descriptors fds{};

private:
    static void close_pair(const int* pair)
    {
        close(pair[0]);
        close(pair[1]);
    }
};

// Blocks until the child has started its command (end of file) or reported why it could not.
std::optional<child_failure> read_failure(int fd)
{
    child_failure failure{};
    ssize_t got;
    while ((got = read(fd, &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    close(fd);
    if (got != static_cast<ssize_t>(sizeof failure))
        return std::nullopt;
    return failure;
}

void log_not_started(const libs::intervention_cmd& command, const std::string& why)
{
    VARDEX_LOG(libs::ERROR, "Can not run action '" << libs::escape_for_log(command.name) << "' with argument '"
                                                   << libs::escape_for_log(command.argument) << "': " << why);
}

// run_prefix ends inside an open quote, which each message closes: "Action 'x' with argument 'y"
// continues with "' did exit with value 2".
void log_child_end(const child_end& end, const std::string& run_prefix, pid_t pid)
{
    switch (end.kind) {
    case child_end_kind::signalled:
        VARDEX_LOG(libs::ERROR, run_prefix << "' did not exit");
        break;
    case child_end_kind::exited:
        if (end.exit_status != 0)
            VARDEX_LOG(libs::ERROR, run_prefix << "' did exit with value " << end.exit_status);
        else
            VARDEX_LOG(libs::INFO, run_prefix << "' successfully executed");
        break;
    case child_end_kind::timed_out:
        VARDEX_LOG(libs::ERROR, run_prefix << "' did not exit within timeout");
        if (end.kill_error != 0)
            VARDEX_LOG(libs::ERROR, "Can not kill child with pid " << pid << " on timeout: " << error_text(end.kill_error));
        break;
    case child_end_kind::wait_failed:
        VARDEX_LOG(libs::ERROR, "Can not waitpid(): " << error_text(end.wait_error));
        if (end.kill_error != 0)
            VARDEX_LOG(libs::ERROR,
                       "Can not kill child with pid " << pid << " on waitpid error: " << error_text(end.kill_error));
        break;
    }
}

} // namespace

void run_action(const intervention_action& action, const libs::intervention_cmd& command,
                const executor_settings& settings)
{
    // Prepared before the pipes and the fork, so a plan that cannot be made costs no process and
    // can be reported by an ordinary exception.
    std::optional<child_plan> plan;
    try {
        plan.emplace(action, command.argument, settings.keep_working_directory, settings.child_signal_mask);
    } catch (const std::exception& e) {
        log_not_started(command, e.what());
        return;
    }
    child_pipes pipes;
    const pid_t pid = fork();
    if (pid < 0) {
        // Captures the fork error before close_all can overwrite errno.
        libs::errno_exception error("Can not fork");
        pipes.close_all();
        throw error;
    }
    // What follows is the parent's work, so run_child must not return; otherwise the child would
    // go on as a second copy of the daemon.
    if (pid == 0)
        run_child(*plan, pipes.fds);

    // Must come before read_failure: while the parent holds a writing end of the failure pipe, no
    // end of file can arrive and the read would block.
    pipes.close_writing_ends();
    // No return here even when the command did not start, because the child still exists and has
    // to be waited for; its end is logged and counted like any other.
    if (const auto failure = read_failure(pipes.fds.failure_pipe[0]))
        log_not_started(command, describe(*failure, action, plan->identity()));
    const std::string run_prefix =
        "Action '" + libs::escape_for_log(command.name) + "' with argument '" + libs::escape_for_log(command.argument);
    // The command's stdout is logged as information and its stderr as warnings, both under the
    // same prefix.
    pipe_reader out(pipes.fds.stdout_pipe[0], "stdout", libs::INFO, run_prefix);
    pipe_reader err(pipes.fds.stderr_pipe[0], "stderr", libs::WARN, run_prefix);

    const child_end end = wait_for_child(pid, action.command_timeout, out, err);
    log_child_end(end, run_prefix, pid);
    count_action_end(end);
    // Reads what is still in the pipes once the wait is over, so output logged from here on
    // follows the message about how the child ended.
    out.drain();
    out.flush();
    err.drain();
    err.flush();
}

void execute_commands(libs::command_queue& queue, const intervention_config& config, const executor_settings& settings,
                      libs::thread_errors& errors)
{
    try {
        VARDEX_LOG(libs::DEBUG, "[pw] started.");
        for (;;) {
            const auto [command, stop] = queue.pop();
            VARDEX_LOG(libs::DEBUG, "[pw] input");
            // The stop marker is checked before the gauge is lowered, because it is not a request.
            if (stop)
                break;
            requests().queue_length.Decrement();
            if (const intervention_action* action = find_runnable_action(config, command))
                run_action(*action, command, settings);
            // Reached for refused commands as well as for those that ran, but not when run_action
            // throws.
            observe_request_done(command);
        }
    } catch (...) {
        // Commands still queued at this point are not run by this loop.
        errors.push(std::current_exception());
    }
    VARDEX_LOG(libs::DEBUG, "[pw] stopped.");
}

} // namespace vardex::intervention
