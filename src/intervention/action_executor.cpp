#include "action_executor.hpp"

#include "argument_check.hpp"
#include "child_output.hpp"
#include "child_process.hpp"
#include "child_wait.hpp"
#include "error_text.hpp"
#include "intervention_metrics.hpp"
#include "log_escape.hpp"

#include "libs/exceptions.hpp"
#include "libs/logger.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace vardex::intervention {

namespace {

struct output_pipes {
    int out[2];
    int err[2];

    output_pipes()
    {
        if (pipe2(out, O_CLOEXEC) != 0)
            throw libs::errno_exception("Can not not create pipes");
        if (pipe2(err, O_CLOEXEC) != 0) {
            libs::errno_exception error("Can not not create pipes");
            close(out[0]);
            close(out[1]);
            throw error;
        }
    }

    void close_all()
    {
        for (const int fd : {out[0], out[1], err[0], err[1]})
            close(fd);
    }
};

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
    output_pipes pipes;
    const child_setup setup{{pipes.out[0], pipes.out[1]},
                            {pipes.err[0], pipes.err[1]},
                            settings.keep_working_directory,
                            settings.child_signal_mask};
    const pid_t pid = fork();
    if (pid < 0) {
        libs::errno_exception error("Can not fork");
        pipes.close_all();
        throw error;
    }
    if (pid == 0)
        run_child(action, command.argument, setup);

    close(pipes.out[1]);
    close(pipes.err[1]);
    const std::string run_prefix =
        "Action '" + escape_for_log(command.name) + "' with argument '" + escape_for_log(command.argument);
    pipe_reader out(pipes.out[0], "stdout", libs::INFO, run_prefix);
    pipe_reader err(pipes.err[0], "stderr", libs::WARN, run_prefix);

    const child_end end = wait_for_child(pid, action.command_timeout, out, err);
    log_child_end(end, run_prefix, pid);
    count_action_end(end);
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
            if (stop)
                break;
            requests().queue_length.Decrement();
            if (const intervention_action* action = find_runnable_action(config, command))
                run_action(*action, command, settings);
            observe_request_done(command);
        }
    } catch (...) {
        errors.push(std::current_exception());
    }
    VARDEX_LOG(libs::DEBUG, "[pw] stopped.");
}

} // namespace vardex::intervention
