#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace vardex::intervention {

inline constexpr const char* program_version = "1.0";

struct command_line {
    unsigned verbosity = 0;
    bool foreground = false;
    bool config_dump = false;
    bool unit_test = false;
    std::string config_path;
    std::string metrics_address; // empty: no metrics endpoint
};

// Parses argv in order. Returns the exit status when the program must end here
// (help, version, a rejected option, stray arguments), nothing when it may go on.
std::optional<int> parse_command_line(int argc, char** argv, command_line& options, std::ostream& out,
                                      std::ostream& err);

} // namespace vardex::intervention
