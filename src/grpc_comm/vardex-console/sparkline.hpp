#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace data_comm::console {

// The last `width` values as block characters ▁..█ scaled to their largest; a zero is a space,
// so a silent topic draws nothing.
std::string sparkline(const std::vector<uint64_t>& values, std::size_t width);

} // namespace data_comm::console
