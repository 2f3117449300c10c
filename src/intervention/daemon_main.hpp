#pragma once

namespace vardex::intervention {

// The whole program: options, configuration, start-up checks, log, runner.
// Returns the exit status.
int daemon_main(int argc, char** argv);

} // namespace vardex::intervention
