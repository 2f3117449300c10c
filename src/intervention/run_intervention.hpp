#pragma once

#include "intervention_config.hpp"

namespace vardex::intervention {

enum class run_outcome { stopped_by_signal, thread_failure };

// Runs the receiver and the executor until SIGINT or SIGTERM, or until one of
// them fails, then shuts both down in order. Throws when waiting for signals fails.
run_outcome run_intervention(const intervention_config& config, bool unit_test);

} // namespace vardex::intervention
