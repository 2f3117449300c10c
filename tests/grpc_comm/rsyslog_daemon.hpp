#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace pubsub_test {

// A real rsyslogd in the foreground with its own configuration file and pid file; its output
// goes to `<config>.out`. Stopped (SIGTERM, then waited for) when the object goes.
class rsyslog_daemon {
public:
    rsyslog_daemon(std::filesystem::path config, const std::string& text);
    ~rsyslog_daemon();
    rsyslog_daemon(const rsyslog_daemon&) = delete;
    rsyslog_daemon& operator=(const rsyslog_daemon&) = delete;

    bool start();
    // Ends it the way a service manager does and waits; its exit status.
    int stop();
    std::string output() const;

private:
    std::filesystem::path config_;
    pid_t pid_ = -1;
};

} // namespace pubsub_test
