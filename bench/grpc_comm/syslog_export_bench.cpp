// Lines per second from the publish/subscribe server through vardex-sub: printed to /dev/null,
// and sent with --syslog into a real rsyslogd relay that forwards them (RELP, disk queue) to a
// real rsyslogd collector, counted when the collector has written the last one. One run, both.
//   bench_syslog_export [LINES]

#include "loopback_port.hpp"
#include "rsyslog_daemon.hpp"

#include "grpc_comm/pubsub_server.hpp"
#include "grpc_comm/pubsub_service.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Passed to posix_spawn so that the subscriber inherits the environment, including the VARDEX_ROOT
// that main sets.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

const std::string exec_line =
    "status:succeed timestamp:20261215.13:01:02 event_name:execve_cmd exe:/usr/bin/bash pid:7 tgid:7 pgid:7 "
    "uid:0 gid:0 comm:bash sid:7 ppid:1 pcomm:systemd nodename:h pns:1 root_pns:1 filename:/usr/bin/ls "
    "argv:ls -l /tmp envp:PWD=/root";

// Returns the child's pid, or -1 when it could not be started. The argv pointers borrow the
// strings in arguments, which stay alive for the duration of the call. posix_spawn does not search
// PATH, so the first argument must be a path to the program.
pid_t spawn_to_null(const std::vector<std::string>& arguments)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::size_t line_count(const fs::path& file)
{
    std::ifstream in(file);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);)
        ++lines;
    return lines;
}

// Publishes `lines` lines to one subscriber started with `arguments` and returns the seconds
// until `done` says they all arrived; negative when they did not within a minute.
double timed_run(data_comm::PubSubServiceImpl& service, const std::vector<std::string>& arguments, int lines,
                 const std::function<bool()>& done)
{
    const pid_t sub = spawn_to_null(arguments);
    // Waits for the subscription before the clock starts, so the program's start-up is not part of
    // the time and no line is published ahead of its subscriber.
    while (service.subscription_count() < 1)
        std::this_thread::sleep_for(10ms);
    const auto start = clock_type::now();
    for (int i = 0; i < lines; ++i)
        service.publish_local(1024, exec_line);
    int status = 0;
    // Returns when the subscriber exits by itself, which is why the callers pass --count with the
    // number of lines published.
    waitpid(sub, &status, 0);
    // The minute counts from the first publish, so the time the subscriber took is already used up
    // here. done is asked once more below, which lets a result that arrived just at the limit
    // still count.
    while (!done() && clock_type::now() - start < 60s)
        std::this_thread::sleep_for(5ms);
    const std::chrono::duration<double> taken = clock_type::now() - start;
    return done() ? taken.count() : -1;
}

} // namespace

int main(int argc, char** argv)
{
    // An argument that is not a number becomes 0 in atoi and is raised to 1; without an argument
    // 20,000 lines are sent.
    const int lines = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    char pattern[] = "/tmp/vardex-syslog-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 1;
    const std::string root = pattern;
    fs::create_directories(root + "/var/run");
    fs::create_directories(root + "/relay");
    fs::create_directories(root + "/collector");
    // Must come before server_socket_path is called and before the subscribers are spawned, so
    // that they work under the same root.
    setenv("VARDEX_ROOT", root.c_str(), 1);

    data_comm::PubSubServiceImpl service;
    std::thread server([&service] { service.serve(data_comm::server_socket_path()); });
    service.wait_serving(std::chrono::seconds(30));

    const int port = vardex::test::free_loopback_port();
    const std::string dir = root;
    const std::string p = std::to_string(port);
    // Receives RELP on the loopback port and appends to collected.log, the file whose lines are
    // counted to tell when the export is complete.
    pubsub_test::rsyslog_daemon collector(
        root + "/collector.conf",
        "global(workDirectory=\"" + dir + "/collector\" maxMessageSize=\"64k\")\nmodule(load=\"imrelp\")\n"
        "input(type=\"imrelp\" address=\"127.0.0.1\" port=\"" + p + "\")\n"
        "action(type=\"omfile\" file=\"" + dir + "/collected.log\" template=\"RSYSLOG_SyslogProtocol23Format\")\n");
    // Takes lines from relay.sock and forwards them to the collector's port through a disk queue.
    // A retry count of -1 means it keeps trying without limit, and SysSock.Use is off so that it
    // leaves the machine's own log socket alone.
    pubsub_test::rsyslog_daemon relay(
        root + "/relay.conf",
        "global(workDirectory=\"" + dir + "/relay\" maxMessageSize=\"64k\")\n"
        "module(load=\"imuxsock\" SysSock.Use=\"off\")\nmodule(load=\"omrelp\")\n"
        "input(type=\"imuxsock\" Socket=\"" + dir + "/relay.sock\" UseSpecialParser=\"off\" ParseHostname=\"on\" "
        "IgnoreTimestamp=\"off\")\n"
        "action(type=\"omrelp\" target=\"127.0.0.1\" port=\"" + p + "\" template=\"RSYSLOG_SyslogProtocol23Format\" "
        "queue.type=\"Disk\" queue.filename=\"forward\" queue.size=\"1000000\" queue.maxDiskSpace=\"1g\" "
        "queue.saveOnShutdown=\"on\" action.resumeRetryCount=\"-1\" action.resumeInterval=\"1\")\n");
    int status = 1;
    // The order matters: the collector is listening before the relay that connects to it starts,
    // and a failure at any step leaves status at 1.
    if (collector.start() && vardex::test::wait_listening(port) && relay.start()) {
        // Waits at most 10 s (200 times 50 ms) for the relay to create its socket.
        for (int i = 0; i < 200 && !fs::exists(root + "/relay.sock"); ++i)
            std::this_thread::sleep_for(50ms);
        const std::string count = std::to_string(lines);
        // Nothing is left to wait for after the subscriber has exited, so done is simply true.
        const double plain = timed_run(service, {VARDEX_SUB_PROGRAM, "--topic", "1024", "--count", count}, lines,
                                       [] { return true; });
        const double exported =
            timed_run(service, {VARDEX_SUB_PROGRAM, "--topic", "1024", "--count", count, "--syslog=" + root + "/relay.sock"},
                      lines, [&] { return line_count(root + "/collected.log") >= static_cast<std::size_t>(lines); });
        std::printf("%d lines of %zu bytes\n", lines, exec_line.size());
        std::printf("%-42s %10.0f lines/s\n", "vardex-sub to /dev/null", plain > 0 ? lines / plain : 0.0);
        if (exported > 0) {
            std::printf("%-42s %10.0f lines/s\n", "vardex-sub --syslog, relay, collector", lines / exported);
            // Dividing the times gives the ratio of the rates, as both runs send the same number
            // of lines: 0.2 s plain and 0.5 s exported give 0.40.
            std::printf("%-42s %10.2f\n", "ratio (syslog path / plain)", plain / exported);
            status = 0;
        } else {
            std::printf("the collector did not receive every line within a minute\n");
        }
    }
    // The sender is stopped before its receiver, and the service before the join, since the server
    // thread stays in serve until stop. The directory goes last because the daemons keep their
    // files in it.
    relay.stop();
    collector.stop();
    service.stop();
    server.join();
    fs::remove_all(root);
    return status;
}
