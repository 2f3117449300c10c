#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

namespace data_comm::console {

using steady = std::chrono::steady_clock;

// Events per second for each of the 28 topic bits (and one slot for lines of no topic), over
// the last `seconds` whole seconds: the rate shown is the last second that has ended, and the
// history feeds the sparkline.
class rate_history {
public:
    static constexpr std::size_t slots = 29; // 28 topic bits, then "other"
    static constexpr std::size_t seconds = 60;

    explicit rate_history(steady::time_point start) : second_start_(start) {}

    void count(uint32_t topic, steady::time_point now);
    // Closes the seconds that have ended by `now`; call before reading.
    void advance(steady::time_point now);

    // Events in the last ended second.
    uint64_t per_second(std::size_t slot) const;
    // Oldest first, `seconds` values, the last ended second last.
    std::vector<uint64_t> history(std::size_t slot) const;
    // The slot of a topic: its lowest bit, or "other" for 0.
    static std::size_t slot_of(uint32_t topic);

private:
    using row = std::array<uint64_t, slots>;

    std::array<row, seconds> ended_{}; // ring of ended seconds
    std::size_t newest_ = seconds - 1;  // index of the last ended second in the ring
    row current_{};
    steady::time_point second_start_;
};

} // namespace data_comm::console
