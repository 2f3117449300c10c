/*
 * Sends the daemon what an unfriendly or hasty client might: oversized datagrams, a flood during a
 * blocked action, a request at the very moment of startup, and requests from a user outside the
 * socket's group. The outcome is judged from two sides, the runs left by the recording command and
 * the lines in the log. Several tests finish with one valid request as a marker: if it is the only
 * run, nothing sent before it was executed.
 */
#include "daemon_fixture.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace vardex::intervention::testing {
namespace {

// One byte less than 16 KiB: the flood sends requests of exactly this length, while 16 KiB itself
// is expected to be refused.
constexpr std::size_t max_text = 16383;

// Under AddressSanitizer freed blocks wait in its quarantine, so the daemon's size says
// nothing about what it keeps.
#ifdef __SANITIZE_ADDRESS__
constexpr bool daemon_size_is_telling = false;
#else
constexpr bool daemon_size_is_telling = true;
#endif

// The end of a long log, for failure messages.
std::string tail(const std::string& text)
{
    // The min keeps the start from wrapping below zero: a 10000-byte log is shown from offset
    // 5904, a 100-byte log from 0.
    return text.substr(text.size() - std::min<std::size_t>(text.size(), 4096));
}

class daemon_hostile_sender_test : public daemon_test {
protected:
    void SetUp() override
    {
        write_config("  action \"rec\" {\n    command = \"" + recorder() + "\"\n    regex = \"(\\s|\\S)*\"\n  }\n");
    }

    // Waits for the recorder's first run and expects that it saw `argument` and that nothing else ran.
    void expect_only_run(const std::string& argument) const
    {
        // A failed ASSERT leaves only this helper; the calling test continues with its own checks.
        ASSERT_TRUE(wait_for_text(tree / "runs/0/working_directory", "/")) << log();
        EXPECT_EQ(recorded(0).argument, argument);
        EXPECT_EQ(recorded_count(), 1);
    }
};

TEST_F(daemon_hostile_sender_test, datagrams_longer_than_the_buffer_are_refused_whole)
{
    const std::size_t sizes[] = {16 * 1024, 20000, 64 * 1024, 200 * 1024}; // 16 KiB is one byte too many
    const auto daemon = start();
    // "rec#" takes four bytes, so the whole datagram has exactly the size that the log must name.
    for (const std::size_t size : sizes)
        send_datagram(socket_path(), "rec#" + std::string(size - 4, 'a'));
    send_datagram(socket_path(), "rec#after");
    expect_only_run("after");

    const std::string text = log();
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        // One line per size means that a refusal is logged once and that the number turns up
        // nowhere else.
        EXPECT_EQ(lines_containing(text, std::to_string(size)).size(), 1u) << text;
    }
    EXPECT_EQ(lines_containing(text, "ERROR : [iw] Refused datagram of 20000 bytes: longer than 16383 bytes").size(), 1u);
    EXPECT_EQ(lines_containing(text, "[iw] icmd.name: ").size(), 1u) << text;
    EXPECT_EQ(lines_containing(text, "Recv buffer to short").size(), 0u) << text;
    stop(*daemon);
}

TEST_F(daemon_hostile_sender_test, a_flood_while_an_action_blocks_is_refused_beyond_the_queue_bound)
{
    const std::string held = tree / "held";
    const std::string release = tree / "release";
    // The script loops until the release file exists, and its 300-second timeout outlasts the 60
    // seconds allowed for the flood to be logged. The sink pattern accepts digits only, so flood
    // requests such as "sink#7-xxx" end in a log line and start no command.
    write_config("  action \"hold\" {\n    command = \"" +
                 write_script("hold.sh", "touch " + held + "\nwhile [ ! -e " + release + " ]; do sleep 0.05; done\n") +
                 "\"\n    command_timeout = 300\n  }\n"
                 "  action \"sink\" {\n    command = \"/bin/true\"\n    regex = \"[0-9]+\"\n  }\n");
    const auto daemon = start();
    send_datagram(socket_path(), "hold#");
    ASSERT_TRUE(wait_for_text(held, "")) << log();
    const long memory_before = memory_kib(daemon->pid(), "VmRSS");
    const std::size_t log_before = log().size();

    constexpr int flood = 3000;
    const auto request = [](int i) {
        const std::string head = "sink#" + std::to_string(i) + "-";
        // Pads each request to max_text: "sink#7-" has 7 characters and gets 16376 x's. The number
        // in front later shows which requests were kept.
        return head + std::string(max_text - head.size(), 'x');
    };
    for (int i = 0; i < flood; ++i)
        send_datagram(socket_path(), request(i));

    std::string text;
    std::size_t accepted = 0;
    std::size_t refused = 0;
    // Reads the log again until each request is either accepted or refused, or the time is up. The
    // "sink" in the search text leaves the hold request out of the count.
    for (const auto deadline = std::chrono::steady_clock::now() + 60s;
         accepted + refused < flood && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(50ms)) {
        text = log();
        accepted = lines_containing(text, "[iw] icmd.name: sink").size();
        refused = lines_containing(text, "ERROR : [iw] Refused datagram of 16383 bytes: command queue full").size();
    }
    ASSERT_EQ(accepted + refused, static_cast<std::size_t>(flood)) << tail(text);
    EXPECT_GT(accepted, 0u);
    EXPECT_GT(refused, 0u);
    // A refused request writes its one line and nothing else.
    EXPECT_EQ(lines_containing(text, "[iw] Recv buffer to short: 16383/16384").size(), accepted);
    // The queue keeps the first requests and refuses what follows while the action blocks.
    const std::vector<std::string> arguments = lines_containing(text, "[iw] icmd.argument: ");
    // The extra entry is the hold request's empty argument at index 0, which is why request i is
    // looked up at i + 1.
    ASSERT_EQ(arguments.size(), accepted + 1);
    for (std::size_t i = 0; i < accepted; ++i)
        ASSERT_NE(arguments[i + 1].find("[iw] icmd.argument: " + std::to_string(i) + "-x"), std::string::npos) << i;

    // Unbounded, the same flood grew the daemon by about 47 MB and its log by about 100 MB.
    const long memory_growth_kib = memory_kib(daemon->pid(), "VmHWM") - memory_before;
    if (daemon_size_is_telling) {
        EXPECT_LT(memory_growth_kib, 16 * 1024);
    }
    EXPECT_LT(text.size() - log_before, std::size_t{16} << 20);

    // Once the action ends, the queued requests are judged in order and the queue takes requests again.
    write_file(release, "", 0644);
    send_datagram(socket_path(), "sink#1");
    ASSERT_TRUE(log_shows("Action 'sink' with argument '1' successfully executed")) << tail(log());
    EXPECT_EQ(lines_containing(log(), "' does not match regex '[0-9]+' for intervention 'sink'").size(), accepted);
    stop(*daemon);
}

TEST_F(daemon_hostile_sender_test, a_request_sent_as_soon_as_the_daemon_says_started_is_taken)
{
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // Without the old log, a "started" line can only come from this round's daemon.
        std::remove(log_path().c_str());
        launch_options options;
        options.arguments = {"-c", config_path(), "-v"};
        // Sharing one CPU, the daemon's threads take turns, so a line written before the bind shows often.
        options.cpu = 0;
        // Launched directly because start() waits for the socket itself, which would hide a
        // "started" line written too early.
        daemon_process daemon(options, tree.path());
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Spins without sleeping, to send as soon after the line appears as possible.
        while (log().find("INFO  : intervention started\n") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
        }
        EXPECT_NO_THROW(send_datagram(socket_path(), "rec#" + std::to_string(round))) << log();
        // The tree is kept between rounds, so recorded runs add up and round 3 finds its run in
        // runs/3.
        ASSERT_TRUE(wait_for_text(tree / ("runs/" + std::to_string(round) + "/working_directory"), "/")) << log();
        EXPECT_EQ(recorded(round).argument, std::to_string(round));
        const std::string text = log();
        EXPECT_LT(line_index(text, "DEBUG : [iw] socket created"), line_index(text, "INFO  : intervention started"))
            << text;
        stop(daemon);
    }
}

TEST_F(daemon_hostile_sender_test, only_members_of_the_sockets_group_reach_the_daemon)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "sending as nobody needs root";
    const passwd* nobody = getpwnam("nobody");
    const group* nogroup = getgrnam("nogroup");
    ASSERT_NE(nobody, nullptr);
    ASSERT_NE(nogroup, nullptr);
    const auto daemon = start();
    struct stat socket_status{};
    ASSERT_EQ(stat(socket_path().c_str(), &socket_status), 0);

    const std::string oversized = "rec#" + std::string(64 * 1024, 'a');
    for (const std::string& datagram : {std::string("rec#outsider"), oversized})
        EXPECT_EQ(send_datagram_as(nobody->pw_uid, nogroup->gr_gid, {}, socket_path(), datagram), EACCES);

    const std::vector<gid_t> member{socket_status.st_gid};
    // The primary group stays nogroup, so access comes from the supplementary group alone. The
    // send succeeds even for the oversized datagram, as it is the daemon that refuses that one.
    EXPECT_EQ(send_datagram_as(nobody->pw_uid, nogroup->gr_gid, member, socket_path(), oversized), 0);
    EXPECT_EQ(send_datagram_as(nobody->pw_uid, nogroup->gr_gid, member, socket_path(), "rec#member"), 0);
    expect_only_run("member");
    const std::string text = log();
    EXPECT_EQ(lines_containing(text, "[iw] Refused datagram of " + std::to_string(oversized.size())).size(), 1u)
        << text;
    EXPECT_EQ(text.find("outsider"), std::string::npos) << text;
    stop(*daemon);
}

} // namespace
} // namespace vardex::intervention::testing
