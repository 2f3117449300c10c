#pragma once

#include "comm_api.pb.h"
#include "grpc_comm/vardex-sub/user_names.hpp"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace data_comm {

// What --compact adds to each message: the local time it was received (with milliseconds),
// account names, and the width of the terminal as it is now (a resize shows within 250 ms).
class compact_output {
public:
    compact_output(int fd, bool color);

    std::string line(const Message& message);

private:
    std::string received_time();
    std::size_t width();

    int fd_;
    bool color_;
    user_names users_;
    std::chrono::steady_clock::time_point width_read_{};
    std::size_t width_ = 0;
};

} // namespace data_comm
