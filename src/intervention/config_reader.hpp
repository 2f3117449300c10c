#pragma once

#include "intervention_config.hpp"

#include <string>

namespace vardex::intervention {

// Reads and checks the daemon's configuration; throws on the first problem.
// The file's ownership and mode are checked by the caller beforehand.
intervention_config read_intervention_config(const std::string& path);

} // namespace vardex::intervention
