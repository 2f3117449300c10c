#pragma once

#include "intervention_config.hpp"

#include <ostream>

namespace vardex::intervention {

// The "-C" listing of what was read, framed by START/END lines.
void dump_config(std::ostream& out, const intervention_config& config);

} // namespace vardex::intervention
