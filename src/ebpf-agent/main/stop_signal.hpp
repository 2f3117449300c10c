#pragma once

#include <atomic>

namespace vardex::agent {

// The agent's one owner of SIGINT and SIGTERM; every other part receives stop requests.

// Set by on_stop_signal; ends the kernel-module loop.
extern std::atomic<bool> stop_requested;

// SIGINT and SIGTERM handler: stores into stop_requested, or, for a SIGINT once the
// probes run, wakes the thread that ends the process. Nothing else: it runs in any thread.
void on_stop_signal(int signal_number);

// Installs on_stop_signal for SIGTERM and SIGINT (both masked while it runs),
// with the two signals blocked during the change.
void install_stop_handlers();

// From now on a SIGINT that the main thread's wait does not take ends the process:
// "\nReceived SIGINT, cleaning up..." on standard output, then status 2 without cleanup
// (the kernel releases the probes with the process).
void end_process_on_interrupt();

} // namespace vardex::agent
