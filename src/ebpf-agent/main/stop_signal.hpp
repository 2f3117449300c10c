#pragma once

#include <atomic>

namespace vardex::agent {

// Set by on_stop_signal; ends the kernel-module loop.
extern std::atomic<bool> stop_requested;

// SIGINT and SIGTERM handler: stores into stop_requested and nothing else.
void on_stop_signal(int signal_number);

// Installs on_stop_signal for SIGTERM and SIGINT (both masked while it runs),
// with the two signals blocked during the change.
void install_stop_handlers();

} // namespace vardex::agent
