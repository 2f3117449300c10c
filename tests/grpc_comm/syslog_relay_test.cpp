// vardex-sub --syslog into a real rsyslogd relay that forwards over TCP through a disk queue
// to a second rsyslogd, the collector, which is stopped for a while in the middle of the stream.
#include "child_process.hpp"
#include "loopback_port.hpp"
#include "pubsub_fixture.hpp"
#include "rsyslog_daemon.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using pubsub_test::child_process;
using pubsub_test::rsyslog_daemon;

std::string replaced(std::string text, const std::vector<std::pair<std::string, std::string>>& values)
{
    for (const auto& [key, value] : values)
        for (std::size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), value);
    return text;
}

// The relay: the socket vardex-sub writes to, read with the RFC 5424 parser and the message's own
// time, forwarded with RELP (syslog over TCP with acknowledgements: plain TCP forwarding loses
// what is in flight when the collector goes) through a queue on disk (a memory queue that spills
// to disk reorders messages), large enough for the outage (a full action queue drops messages).
const char* const relay_config = R"(global(workDirectory="@DIR@/relay" maxMessageSize="64k")
module(load="imuxsock" SysSock.Use="off")
module(load="omrelp")
input(type="imuxsock" Socket="@DIR@/relay.sock"
      UseSpecialParser="off" ParseHostname="on" IgnoreTimestamp="off")
action(type="omrelp" target="127.0.0.1" port="@PORT@" template="RSYSLOG_SyslogProtocol23Format"
       queue.type="Disk" queue.filename="forward" queue.size="1000000" queue.maxDiskSpace="1g"
       queue.saveOnShutdown="on" action.resumeRetryCount="-1" action.resumeInterval="1")
)";

const char* const collector_config = R"(global(workDirectory="@DIR@/collector" maxMessageSize="64k")
module(load="imrelp")
input(type="imrelp" address="127.0.0.1" port="@PORT@")
template(name="fields" type="string"
         string="%timereported:::date-rfc3339% %hostname% %app-name% %msgid% %msg%\n")
action(type="omfile" file="@DIR@/collected.log" template="fields")
)";

class syslog_relay : public pubsub_test::served_root {
protected:
    void wait_subscriptions(int count)
    {
        while (service_->subscription_count() != count)
            std::this_thread::sleep_for(10ms);
    }

    std::vector<std::string> collected() const
    {
        std::ifstream in(root_ + "/collected.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Waits until the collector has written `count` lines or nothing has come for 30 seconds.
    std::vector<std::string> collected_when(std::size_t count) const
    {
        std::vector<std::string> lines = collected();
        for (auto last_change = std::chrono::steady_clock::now();
             lines.size() < count && std::chrono::steady_clock::now() - last_change < 30s;) {
            std::this_thread::sleep_for(100ms);
            std::vector<std::string> now = collected();
            if (now.size() != lines.size())
                last_change = std::chrono::steady_clock::now();
            lines = std::move(now);
        }
        return lines;
    }
};

std::string event_line(int number)
{
    return "timestamp:20261215.13:01:02 event_name:port_accessed accessed_port:" + std::to_string(number) +
           " src_ip:127.0.0.1 protocol:TCP";
}

TEST_F(syslog_relay, every_line_reaches_the_collector_once_and_in_order_across_a_collector_restart)
{
    const int port = vardex::test::free_loopback_port();
    ASSERT_GT(port, 0);
    const std::vector<std::pair<std::string, std::string>> values = {{"@DIR@", root_},
                                                                    {"@PORT@", std::to_string(port)}};
    std::filesystem::create_directories(root_ + "/relay");
    std::filesystem::create_directories(root_ + "/collector");
    rsyslog_daemon collector(root_ + "/collector.conf", replaced(collector_config, values));
    rsyslog_daemon relay(root_ + "/relay.conf", replaced(relay_config, values));
    ASSERT_TRUE(collector.start());
    ASSERT_TRUE(vardex::test::wait_listening(port)) << collector.output();
    ASSERT_TRUE(relay.start());
    for (int i = 0; i < 200 && !std::filesystem::exists(root_ + "/relay.sock"); ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(std::filesystem::exists(root_ + "/relay.sock")) << relay.output();

    setenv("TZ", "UTC0", 1);
    child_process sub({VARDEX_SUB_PROGRAM, "--topic", "ACCESSPORT", "--syslog=" + root_ + "/relay.sock"});
    unsetenv("TZ");
    ASSERT_TRUE(sub.started());
    wait_subscriptions(1);

    // A steady stream of about a thousand lines a second; the collector is away for the middle
    // three seconds.
    constexpr int lines = 6000;
    for (int number = 0; number < lines; ++number) {
        if (number == 1500) {
            EXPECT_EQ(collector.stop(), 0) << collector.output();
        }
        if (number == 4500) {
            ASSERT_TRUE(collector.start());
        }
        ASSERT_TRUE(service_->publish_local(4096, event_line(number)).ok());
        std::this_thread::sleep_for(1ms);
    }

    const std::vector<std::string> received = collected_when(lines);
    ASSERT_EQ(received.size(), std::size_t{lines}) << relay.output() << collector.output();
    const std::regex fields(R"re(2026-12-15T13:01:02\+00:00 (\S+) vardex port_accessed \{"timestamp":"20261215\.13:01:02",)re"
                            R"re("event_name":"port_accessed","accessed_port":"(\d+)","src_ip":"127\.0\.0\.1",)re"
                            R"re("protocol":"TCP"\})re");
    for (int number = 0; number < lines; ++number) {
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(received[number], parts, fields)) << received[number];
        ASSERT_EQ(parts[2], std::to_string(number)) << "line " << number << " out of place";
    }
    sub.signal(SIGTERM);
    EXPECT_EQ(sub.wait(), 0);
}

} // namespace
