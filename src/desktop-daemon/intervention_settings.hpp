#pragma once

#include <string>
#include <string_view>

namespace vardex::desktop {

// Fields of the response actions in /etc/vardex/intervention.conf, plus the
// blockip_timeout pseudo-field. Results are the bus results: 0 or -1.
int get_intervention_field(std::string_view action, std::string_view field, std::string& value);
int set_intervention_field(std::string_view action, std::string_view field, std::string_view value);

} // namespace vardex::desktop
