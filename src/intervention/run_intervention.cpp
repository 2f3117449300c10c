#include "run_intervention.hpp"

#include "action_executor.hpp"
#include "command_receiver.hpp"
#include "sized_stack_thread.hpp"

#include "libs/logger.hpp"
#include "libs/worker_runner.hpp"

#include <future>
#include <optional>
#include <thread>

namespace vardex::intervention {

namespace {

// Room for the regex matcher's recursion over the longest possible argument;
// only the pages it touches are ever committed.
constexpr std::size_t executor_stack_size = std::size_t{256} << 20;

void shut_down(std::thread& receiver, sized_stack_thread& executor)
{
    VARDEX_LOG(libs::INFO, "intervention shutting down...");
    libs::keep_running.exchange(false);
    VARDEX_LOG(libs::DEBUG, "waiting for threads...");
    receiver.join();
    executor.join();
    VARDEX_LOG(libs::DEBUG, "threads finished");
    VARDEX_LOG(libs::INFO, "intervention stopped");
}

} // namespace

run_outcome run_intervention(const intervention_config& config, bool unit_test)
{
    executor_settings settings;
    settings.keep_working_directory = unit_test;
    pthread_sigmask(SIG_SETMASK, nullptr, &settings.child_signal_mask);

    libs::command_queue queue(command_queue_capacity);
    libs::thread_errors errors;
    const sigset_t stop_signals = libs::block_stop_signals();

    VARDEX_LOG(libs::DEBUG, "starting threads...");
    std::promise<bool> socket_ready;
    std::future<bool> socket_taking_requests = socket_ready.get_future();
    std::thread receiver(receive_commands, std::ref(queue), std::cref(config.input_path), std::ref(socket_ready),
                         std::ref(errors));
    std::optional<sized_stack_thread> executor;
    try {
        executor.emplace(executor_stack_size, [&] { execute_commands(queue, config, settings, errors); });
    } catch (...) {
        libs::keep_running.exchange(false);
        receiver.join();
        throw;
    }
    VARDEX_LOG(libs::DEBUG, "threads started");
    // A sender may act on this line, so it waits until the socket takes requests. When
    // the socket could not be set up, the receiver's failure is reported by the wait below.
    if (socket_taking_requests.get())
        VARDEX_LOG(libs::INFO, "intervention started");

    libs::wait_outcome outcome;
    try {
        outcome = libs::wait_for_stop(stop_signals, errors, libs::log_thread_failures);
    } catch (...) {
        shut_down(receiver, *executor);
        throw;
    }
    shut_down(receiver, *executor);
    return outcome == libs::wait_outcome::signal ? run_outcome::stopped_by_signal : run_outcome::thread_failure;
}

} // namespace vardex::intervention
