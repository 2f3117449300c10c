#pragma once

#include "grpc_comm/vardex-sub/syslog_sink.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace data_comm {

// A local datagram syslog socket (/dev/log or another), connected on first use and again
// whenever the receiver went away (a restarted syslog daemon makes a new socket).
class syslog_socket final : public syslog_sink {
public:
    syslog_socket(std::string path, std::chrono::milliseconds retry);
    ~syslog_socket() override;
    syslog_socket(const syslog_socket&) = delete;
    syslog_socket& operator=(const syslog_socket&) = delete;

    // Sends one message, blocking while the receiver's queue is full. While nothing receives
    // it retries every `retry` period until sent or `stop` is raised, saying so on standard error
    // once. False when not sent: stopped, or larger than any datagram the socket can carry.
    bool send(std::string_view message, stop_flag& stop) override;

private:
    bool connect_socket();
    void close_socket();

    std::string path_;
    std::chrono::milliseconds retry_;
    int fd_ = -1;
};

} // namespace data_comm
