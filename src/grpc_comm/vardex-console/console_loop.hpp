#pragma once

#include "grpc_comm/vardex-console/console_mode.hpp"
#include "grpc_comm/vardex-console/screen.hpp"
#include "grpc_comm/vardex-console/stream_reader.hpp"

#include <atomic>
#include <chrono>

namespace data_comm::console {

// Frames per second: events are taken and the screen redrawn from the model this often.
inline constexpr std::chrono::milliseconds frame_period{250};

// Runs a view until `q` or until `stop` is raised: takes the queued events, redraws every
// frame_period (a key redraws at once), keeps q, p and / for itself and hands other keys to
// the view.
void run_console(terminal_screen& screen, stream_reader& stream, console_mode& mode, const std::atomic<bool>& stop);

} // namespace data_comm::console
