#pragma once

#include <string>

namespace vardex::desktop {

// Events the analysis engine processed: the value of the events_processed line
// of its state file (empty when no line has it). 0, or -1 without state file.
int read_event_total(std::string& count);

// Inferences the detector made, as printed by its count script; "0" when the
// script fails. 0, or -1 when the script is not there.
int read_inference_count(std::string& count);

} // namespace vardex::desktop
