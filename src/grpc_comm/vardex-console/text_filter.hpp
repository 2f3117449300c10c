#pragma once

#include <initializer_list>
#include <string_view>

namespace data_comm::console {

// Whether any of `fields` holds `needle` (an empty needle matches everything). Plain bytes, case
// kept: paths and command names are case-sensitive on Linux.
bool filter_matches(std::string_view needle, std::initializer_list<std::string_view> fields);

} // namespace data_comm::console
