// vardex-sub --syslog into a real rsyslogd relay that forwards over TCP through a disk queue
// to a second rsyslogd, the collector, which is stopped for a while in the middle of the stream;
// and the export socket of the README's configuration, which no one else can write to.
#include "loopback_port.hpp"
#include "pubsub_fixture.hpp"
#include "rsyslog_daemon.hpp"
#include "event_message.hpp"
#include "support/child_process.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vardex::test::child_process;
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

vardex::libs::event_line event_line(int number)
{
    const std::string port = std::to_string(number);
    return data_comm::testing::event_line_of({{"timestamp", "20261215.13:01:02"},
                                              {"event_name", "port_accessed"},
                                              {"accessed_port", port},
                                              {"src_ip", "127.0.0.1"},
                                              {"protocol", "TCP"}});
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

// The README's rsyslog configuration for the export: the socket of its own in a directory that
// only root and group vardex may enter, bound to a ruleset of its own; what arrives on the system
// socket never enters that ruleset, whatever name it gives.
const char* const export_config = R"(global(workDirectory="@DIR@/rsyslog")
module(load="imuxsock" SysSock.Use="off")
template(name="fields" type="string" string="%app-name% %msgid% %msg%\n")
ruleset(name="vardex_export") {
  action(type="omfile" file="@DIR@/exported.log" template="fields")
}
input(type="imuxsock" Socket="@DIR@/dev-log")
input(type="imuxsock" Socket="@DIR@/vardex-export/log.sock" Ruleset="vardex_export"
      UseSpecialParser="off" ParseHostname="on" IgnoreTimestamp="off")
action(type="omfile" file="@DIR@/system.log" template="fields")
)";

// Sends `message` to the datagram socket `path` as nobody; 0 or the errno of the failure.
int send_as_nobody(const std::string& path, const std::string& message)
{
    const pid_t child = fork();
    if (child == 0) {
        const passwd* nobody = getpwnam("nobody");
        if (nobody == nullptr || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
            setuid(nobody->pw_uid) != 0)
            _exit(255);
        const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        const ssize_t sent = sendto(fd, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                                    sizeof address);
        _exit(sent < 0 ? errno : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string file_text(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(syslog_relay, the_export_ruleset_takes_the_exporters_lines_and_no_forgery)
{
    chmod(root_.c_str(), 0755);
    std::filesystem::create_directories(root_ + "/rsyslog");
    std::filesystem::create_directories(root_ + "/vardex-export");
    // As the package's tmpfiles line makes it (group vardex; root's group where there is none).
    chmod((root_ + "/vardex-export").c_str(), 0750);
    rsyslog_daemon rsyslog(root_ + "/export.conf", replaced(export_config, {{"@DIR@", root_}}));
    ASSERT_TRUE(rsyslog.start());
    for (int i = 0; i < 200 && !std::filesystem::exists(root_ + "/vardex-export/log.sock"); ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(std::filesystem::exists(root_ + "/dev-log")) << rsyslog.output();

    child_process sub({VARDEX_SUB_PROGRAM, "--topic", "ACCESSPORT", "--syslog-target",
                       "unix:" + root_ + "/vardex-export/log.sock", "--count", "1"});
    ASSERT_TRUE(sub.started());
    wait_subscriptions(1);
    ASSERT_TRUE(service_->publish_local(4096, event_line(1)).ok());
    EXPECT_EQ(sub.wait(), 0);

    const std::string forged = "<86>1 2026-12-15T13:01:02+00:00 host vardex 1 port_accessed - "
                               "{\"event_name\":\"port_accessed\",\"forged\":\"yes\"}";
    EXPECT_EQ(send_as_nobody(root_ + "/vardex-export/log.sock", forged), EACCES)
        << "nobody cannot reach the export socket";
    EXPECT_EQ(send_as_nobody(root_ + "/dev-log", forged), 0) << "the system socket is open to all";
    for (int i = 0; i < 200 && file_text(root_ + "/system.log").find("forged") == std::string::npos; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_NE(file_text(root_ + "/system.log").find("forged"), std::string::npos) << rsyslog.output();

    const std::string exported = file_text(root_ + "/exported.log");
    EXPECT_NE(exported.find("vardex port_accessed {\"timestamp\":\"20261215.13:01:02\""), std::string::npos)
        << exported << rsyslog.output();
    EXPECT_EQ(exported.find("forged"), std::string::npos) << exported;
}

// A syslog daemon's TCP input, framed by octet counting: a line holding a newline stays one message.
TEST_F(syslog_relay, tcp_target_delivers_each_line_as_one_message)
{
    const int port = vardex::test::free_loopback_port();
    ASSERT_GT(port, 0);
    const std::string config = replaced(R"(global(workDirectory="@DIR@/tcp")
module(load="imtcp")
input(type="imtcp" address="127.0.0.1" port="@PORT@")
template(name="fields" type="string" string="%app-name% %msgid% %msg%\n")
action(type="omfile" file="@DIR@/tcp.log" template="fields")
)", {{"@DIR@", root_}, {"@PORT@", std::to_string(port)}});
    std::filesystem::create_directories(root_ + "/tcp");
    rsyslog_daemon rsyslog(root_ + "/tcp.conf", config);
    ASSERT_TRUE(rsyslog.start());
    ASSERT_TRUE(vardex::test::wait_listening(port)) << rsyslog.output();

    child_process sub({VARDEX_SUB_PROGRAM, "--topic", "ACCESSPORT", "--syslog-target",
                       "tcp:127.0.0.1:" + std::to_string(port), "--count", "3"});
    ASSERT_TRUE(sub.started());
    wait_subscriptions(1);
    ASSERT_TRUE(service_->publish_local(4096, event_line(1)).ok());
    ASSERT_TRUE(service_->publish_local(4096, "module message\nwith a second line").ok());
    ASSERT_TRUE(service_->publish_local(4096, event_line(3)).ok());
    EXPECT_EQ(sub.wait(), 0);

    std::string text;
    for (int i = 0; i < 200 && std::count(text.begin(), text.end(), '\n') < 3; ++i) {
        std::this_thread::sleep_for(50ms);
        text = file_text(root_ + "/tcp.log");
    }
    const std::regex expected(R"re(vardex port_accessed \{[^\n]*"accessed_port":"1"[^\n]*\}\n)re"
                              R"re(vardex - \{"line":"module message\\nwith a second line"\}\n)re"
                              R"re(vardex port_accessed \{[^\n]*"accessed_port":"3"[^\n]*\}\n)re");
    EXPECT_TRUE(std::regex_match(text, expected)) << text << rsyslog.output();
}

} // namespace
