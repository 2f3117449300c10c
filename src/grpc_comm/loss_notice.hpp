#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace data_comm {

// Why lines meant for a subscriber did not reach it.
enum class loss_cause {
    queue_full, // it read more slowly than lines came, and its queue was full
    cut_off,    // its earlier subscription was ended for not reading (or broke); counted until it came back
    ring_full,  // the probes found the kernel ring full: the records were never made into lines
};

std::string_view loss_cause_name(loss_cause cause);

// The text of the message that tells a subscriber how many lines it missed, for example
// "lines_lost:17 cause:queue_full" (the message carries them in `lost` too). Shaped like an event
// line, so a reader that does not know it passes it on as one more line, and never sent on the
// control topic, whose readers expect numbers.
std::string loss_notice(std::uint64_t lost, loss_cause cause);

} // namespace data_comm
