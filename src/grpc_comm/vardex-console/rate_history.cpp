/*
 * Counts events per topic slot into the running second and moves that row into a ring of ended
 * seconds as time passes. count() advances the ring itself; readers see the state as of the last
 * advance().
 */
#include "grpc_comm/vardex-console/rate_history.hpp"

#include <algorithm>
#include <bit>

namespace data_comm::console {

std::size_t rate_history::slot_of(uint32_t topic)
{
    // Topic 12 (bits 2 and 3) goes to slot 2; a lowest bit of 28 or above shares the last slot
    // with 0.
    const int bit = std::countr_zero(topic);
    return topic == 0 || bit >= static_cast<int>(slots - 1) ? slots - 1 : static_cast<std::size_t>(bit);
}

void rate_history::count(uint32_t topic, steady::time_point now)
{
    advance(now);
    ++current_[slot_of(topic)];
}

void rate_history::advance(steady::time_point now)
{
    // Whole seconds, rounded down; zero means the current second is still running.
    const std::int64_t elapsed = (now - second_start_) / std::chrono::seconds(1);
    if (elapsed <= 0)
        return;
    // The second being counted ends first; the ones after it were silent.
    const std::int64_t window = static_cast<std::int64_t>(seconds);
    // After 3 seconds the ring gains the current row and two empty ones. After 61 the counted
    // second is itself too old, so all 60 rows become empty.
    for (std::int64_t i = 0; i < std::min(elapsed, window); ++i) {
        newest_ = (newest_ + 1) % seconds;
        ended_[newest_] = i == 0 && elapsed <= window ? current_ : row{};
    }
    current_ = {};
    // Moves by whole seconds, so the fraction already elapsed is not lost.
    second_start_ += std::chrono::seconds(elapsed);
}

uint64_t rate_history::per_second(std::size_t slot) const { return ended_[newest_][slot]; }

std::vector<uint64_t> rate_history::history(std::size_t slot) const
{
    std::vector<uint64_t> values;
    values.reserve(seconds);
    // The row after the newest is the oldest, the next to be overwritten.
    for (std::size_t i = 1; i <= seconds; ++i)
        values.push_back(ended_[(newest_ + i) % seconds][slot]);
    return values;
}

} // namespace data_comm::console
