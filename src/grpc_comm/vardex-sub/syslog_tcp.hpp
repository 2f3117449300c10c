#pragma once

#include "grpc_comm/vardex-sub/syslog_sink.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace data_comm {

// A syslog daemon's TCP input (rsyslog's imtcp), each message framed by octet counting
// (RFC 6587), so a message may hold any byte. Connected on first use and again whenever the
// connection broke; messages that were in flight when it broke are lost, which RELP would avoid.
class syslog_tcp final : public syslog_sink {
public:
    syslog_tcp(std::string host, uint16_t port, std::chrono::milliseconds retry);
    ~syslog_tcp() override;
    syslog_tcp(const syslog_tcp&) = delete;
    syslog_tcp& operator=(const syslog_tcp&) = delete;

    bool send(std::string_view message, stop_flag& stop) override;

private:
    bool connect_socket();
    void close_socket();
    bool send_all(std::string_view bytes, stop_flag& stop);

    std::string host_;
    std::string port_;
    std::string shown_;
    std::chrono::milliseconds retry_;
    int fd_ = -1;
};

} // namespace data_comm
