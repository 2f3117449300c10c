#pragma once

#include <string_view>

namespace vardex::desktop {

// The blockip_timeout pseudo-field, kept in /etc/vardex/interventions/.block_time.

// 0 with the seconds of read_timeout_seconds, or -1 when the file cannot be read.
int get_block_timeout(int& seconds);

// 0 after rewriting the file's TIMEOUT lines for the value; -1, with the file
// unchanged, when the value is not storable or the file cannot be read or replaced.
int set_block_timeout(std::string_view value);

} // namespace vardex::desktop
