/*
 * Turns the newest values into one character each, scaled to the largest among those drawn, not
 * among all given.
 */
#include "grpc_comm/vardex-console/sparkline.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace data_comm::console {

std::string sparkline(const std::vector<uint64_t>& values, std::size_t width)
{
    static constexpr std::array<std::string_view, 8> blocks{"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
    const std::size_t first = values.size() > width ? values.size() - width : 0;
    // Zeros never reach the division, so `top` is at least 1 there. With a top of 16, the values
    // 1, 8 and 16 give indexes 0, 3 and 7.
    const uint64_t top = values.empty() ? 0 : *std::max_element(values.begin() + first, values.end());
    std::string line;
    for (std::size_t i = first; i < values.size(); ++i) {
        if (values[i] == 0) {
            line += ' ';
            continue;
        }
        // 1 ... top spread over the eight heights, the largest always full.
        line += blocks[(values[i] * blocks.size() - 1) / top];
    }
    return line;
}

} // namespace data_comm::console
