// Each case builds a real process topology below the test process (sockets to
// a loopback listener of the test, pipes, FIFOs, a pseudo-terminal master) and
// asks the detector about one of its processes.
#include "topology_lab.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <optional>
#include <string>

using vardex::agent::detector::ipv4_mapped;
using vardex::agent::detector::outbound_connection;

namespace {

// What a case expects of the detector: no value in fired_case means that conn must be reported as
// harmless and that nothing may be printed. extra_output counts only when fired_case is set.
struct expectation {
    outbound_connection conn;
    std::optional<int> fired_case;
    std::string extra_output = ""; // printed before the notice
};

// One row of the table. build starts the processes and returns the record to check, so the
// topology already stands when the detector is asked; needs_ipv6 makes the test skip before build
// runs.
struct scenario {
    const char* name;
    std::function<expectation(topology_lab&)> build;
    bool needs_ipv6 = false;
};

// GoogleTest finds this by argument-dependent lookup and shows the name in its messages instead of
// the bytes of the object.
void PrintTo(const scenario& s, std::ostream* out)
{
    *out << s.name;
}

// Without a script the shell reads commands from descriptor 0. Nothing is ever written to the
// sockets and pipes used here, so it blocks and stays alive for the check.
const std::vector<std::string> shell{"/bin/sh"};

// The script stays one argument, so its whole text, redirections included, stands in the command
// line of the process.
std::vector<std::string> shell_command(const std::string& script)
{
    return {"/bin/sh", "-c", script};
}

// The shortest shape: one socket is both input and output of the shell that owns the connection.
expectation shell_on_its_own_socket(topology_lab& lab)
{
    int s = lab.tcp_client();
    pid_t p = lab.spawn({{{0, s}, {1, s}}, shell});
    return {lab.connection(s, p), 0};
}

// The pseudo-terminal master next to a socket gives case 5 in pty_master_held_by_the_process;
// expecting 0 here pins down that the socket on the standard descriptors is reported first.
expectation socket_terminal_wins_over_pty_master(topology_lab& lab)
{
    int s = lab.tcp_client();
    pid_t p = lab.spawn({{{0, s}, {1, s}, {3, lab.pty_master()}}, shell});
    return {lab.connection(s, p), 0};
}

// mkfifo f; cat f | sh | client > f, with cat holding the FIFO as descriptor 3.
expectation fifo_read_as_descriptor_3_feeds_the_shell(topology_lab& lab)
{
    int s = lab.tcp_client();
    auto [f_read, f_write] = lab.fifo("f");
    auto [a_read, a_write] = lab.pipe();
    auto [back_read, back_write] = lab.pipe();
    // Descriptor 0 of this process is /dev/null, so the way from the FIFO to the next pipe leads
    // through descriptor 3 alone.
    lab.spawn({{{3, f_read}, {1, a_write}}});
    lab.spawn({{{0, a_read}, {1, back_write}}, shell});
    // Closes the loop: this process writes the FIFO, the reader passes it on through a, and the
    // shell answers through back into descriptor 0.
    pid_t p = lab.spawn({{{0, back_read}, {1, f_write}, {3, s}}});
    return {lab.connection(s, p), 1};
}

// The loop runs from p through x to a relay, through y to the shell and through back to p, so the
// shell is found only by following more than one pipe.
expectation pipes_through_two_relatives(topology_lab& lab)
{
    int s = lab.tcp_client();
    auto [x_read, x_write] = lab.pipe();
    auto [y_read, y_write] = lab.pipe();
    auto [back_read, back_write] = lab.pipe();
    // A bystander with /dev/null on 0, 1 and 2; it belongs to no pipe of the loop and must not
    // change the result.
    lab.spawn({});
    pid_t p = lab.spawn({{{0, back_read}, {1, x_write}, {3, s}}});
    lab.spawn({{{0, x_read}, {1, y_write}}});
    lab.spawn({{{0, y_read}, {1, back_write}}, shell});
    return {lab.connection(s, p), 1};
}

// The process keeps both pipes of the shell it started (as a pty-less spawn does).
expectation shell_child_on_pipes_held_by_the_process(topology_lab& lab)
{
    int s = lab.tcp_client();
    auto [in_read, in_write] = lab.pipe();
    auto [out_read, out_write] = lab.pipe();
    // The child is forked before p runs sleep and gets the opposite ends of the two pipes. argv is
    // spelled out because children comes after it in member.
    pid_t p = lab.spawn({{{3, s}, {4, in_write}, {5, out_read}}, {"/bin/sleep", "600"},
                         {{{{0, in_read}, {1, out_write}}, shell}}});
    return {lab.connection(s, p), 2};
}

// client | sh | second client, both clients talking to 127.0.0.1.
expectation pipeline_into_client_of_the_same_host(topology_lab& lab)
{
    // Two separate connections to one listener: their inodes differ, and what they share is the
    // peer, which is what makes this case 3.
    int s = lab.tcp_client();
    int second = lab.tcp_client();
    auto [x_read, x_write] = lab.pipe();
    auto [y_read, y_write] = lab.pipe();
    pid_t p = lab.spawn({{{0, s}, {1, x_write}}});
    lab.spawn({{{0, x_read}, {1, y_write}}, shell});
    lab.spawn({{{0, y_read}, {1, second}}});
    return {lab.connection(s, p), 3};
}

// The same over IPv6: the second client's peer is found in /proc/net/tcp6.
expectation ipv6_pipeline_into_client_of_the_same_host(topology_lab& lab)
{
    int s = lab.tcp6_client();
    int second = lab.tcp6_client();
    auto [x_read, x_write] = lab.pipe();
    auto [y_read, y_write] = lab.pipe();
    // Both clients use the one listener on ::1, which the first tcp6_client call creates and the
    // second reuses.
    pid_t p = lab.spawn({{{0, s}, {1, x_write}}});
    lab.spawn({{{0, x_read}, {1, y_write}}, shell});
    lab.spawn({{{0, y_read}, {1, second}}});
    return {lab.connection6(s, p), 3};
}

// An IPv4 connection, and a second client that reaches the same host from an IPv6 socket
// as ::ffff:127.0.0.1: the same peer.
expectation pipeline_into_v4_mapped_client_of_the_same_host(topology_lab& lab)
{
    int s = lab.tcp_client();
    int second = lab.v4_mapped_client();
    auto [x_read, x_write] = lab.pipe();
    auto [y_read, y_write] = lab.pipe();
    pid_t p = lab.spawn({{{0, s}, {1, x_write}}});
    lab.spawn({{{0, x_read}, {1, y_write}}, shell});
    lab.spawn({{{0, y_read}, {1, second}}});
    return {lab.connection(s, p), 3};
}

// A connection to ::1 whose pipeline ends at a client of 127.0.0.1: another address.
expectation ipv6_pipeline_into_client_of_another_address(topology_lab& lab)
{
    int s = lab.tcp6_client();
    int second = lab.tcp_client();
    auto [x_read, x_write] = lab.pipe();
    auto [y_read, y_write] = lab.pipe();
    pid_t p = lab.spawn({{{0, s}, {1, x_write}}});
    lab.spawn({{{0, x_read}, {1, y_write}}, shell});
    lab.spawn({{{0, y_read}, {1, second}}});
    // The layout is that of the case 3 pipelines; the differing peer address is what must keep the
    // detector quiet.
    return {lab.connection6(s, p), std::nullopt};
}

// The layout of shell_on_its_own_socket with a record that carries ::1, so the result must not
// depend on the address family.
expectation shell_on_its_own_ipv6_socket(topology_lab& lab)
{
    int s = lab.tcp6_client();
    pid_t p = lab.spawn({{{0, s}, {1, s}}, shell});
    return {lab.connection6(s, p), 0};
}

// The same pipeline, but the connection goes to 127.0.0.2 and the second client to 127.0.0.1.
expectation pipeline_into_client_of_another_host(topology_lab& lab)
{
    int udp = lab.udp_client("127.0.0.2");
    int second = lab.tcp_client();
    auto [x_read, x_write] = lab.pipe();
    auto [y_read, y_write] = lab.pipe();
    pid_t p = lab.spawn({{{0, udp}, {1, x_write}}});
    lab.spawn({{{0, x_read}, {1, y_write}}, shell});
    lab.spawn({{{0, y_read}, {1, second}}});
    return {{ipv4_mapped(ipv4_address("127.0.0.2")), 9, 0, static_cast<std::uint32_t>(p)}, std::nullopt};
}

// The connecting process has the socket only as descriptor 3; it is its child, a shell, that has
// it as input and output.
expectation socket_on_the_stdio_of_a_child_shell(topology_lab& lab)
{
    int s = lab.tcp_client();
    pid_t p = lab.spawn({{{3, s}}, {"/bin/sleep", "600"}, {{{{0, s}, {1, s}}, shell}}});
    return {lab.connection(s, p), 4};
}

// The shell is a sibling here, not a child, and only half attached: it reads the socket through a
// relay and the pipe z, but writes to the socket directly.
expectation socket_read_through_a_pipe(topology_lab& lab)
{
    int s = lab.tcp_client();
    auto [z_read, z_write] = lab.pipe();
    pid_t p = lab.spawn({{{3, s}}});
    lab.spawn({{{0, s}, {1, z_write}}});
    lab.spawn({{{0, z_read}, {1, s}}, shell});
    return {lab.connection(s, p), 4};
}

expectation command_line_redirects_to_the_socket(topology_lab& lab)
{
    int s = lab.tcp_client();
    pid_t p = lab.spawn({{{3, s}}});
    // The shell waits in its builtin read, so the redirection never touches its own descriptor 1.
    lab.spawn({{{0, s}, {3, s}}, shell_command("read line; echo $line >&3")});
    // The detector prints this line before its notice. The 3 in the pattern is the descriptor that
    // holds the socket in that shell, and the blanks count because the output is compared as a
    // whole.
    return {lab.connection(s, p), 4, "cmdline: /bin/sh -c read line; echo $line >&3 pattern:  >&3 \n"};
}

// The process runs sleep, and its standard descriptors are /dev/null, so the master on descriptor
// 4 is all that sets it apart from ordinary_client.
expectation pty_master_held_by_the_process(topology_lab& lab)
{
    int s = lab.tcp_client();
    pid_t p = lab.spawn({{{3, s}, {4, lab.pty_master()}}});
    return {lab.connection(s, p), 5};
}

// Gives the process the socket as descriptor 3 and nothing else, so that the cases built on it
// differ only in their command line. The lambdas in the table supply argv and the expected case.
expectation scripted_loop(topology_lab& lab, std::vector<std::string> argv, std::optional<int> fired)
{
    int s = lab.tcp_client();
    pid_t p = lab.spawn({{{3, s}}, std::move(argv)});
    return {lab.connection(s, p), fired};
}

// The baseline: a plain program with a connection and no further link must stay silent.
expectation ordinary_client(topology_lab& lab)
{
    int s = lab.tcp_client();
    pid_t p = lab.spawn({{{3, s}}});
    return {lab.connection(s, p), std::nullopt};
}

// client | consumer: pipes on both sides, but nothing leads back.
expectation pipes_on_stdio_without_a_loop(topology_lab& lab)
{
    int s = lab.tcp_client();
    auto [in_read, in_write] = lab.pipe();
    auto [out_read, out_write] = lab.pipe();
    // No spawned process gets in_write or reads from p's consumer, so following the pipes from
    // either side ends without a shell or a way back.
    pid_t p = lab.spawn({{{0, in_read}, {1, out_write}, {3, s}}});
    lab.spawn({{{0, out_read}}});
    return {lab.connection(s, p), std::nullopt};
}

// While it lived this process would have matched case 0. end has killed and reaped it, so the
// detector must cope with a pid that no longer runs.
expectation process_that_exited_before_the_check(topology_lab& lab)
{
    int s = lab.tcp_client();
    pid_t p = lab.spawn({{{0, s}, {1, s}}, shell});
    lab.topology.end(p);
    return {lab.connection(s, p), std::nullopt};
}

// A UDP send carries no socket inode: descriptors that are no socket must not match it.
expectation unknown_socket_with_terminal_on_dev_null(topology_lab& lab)
{
    pid_t p = lab.spawn({{{3, lab.udp_client("127.0.0.1")}}});
    return {{ipv4_mapped(ipv4_address("127.0.0.1")), 9, 0, static_cast<std::uint32_t>(p)}, std::nullopt};
}

// Here the UDP socket itself is descriptor 0 while a relative reads a pipe; with inode 0 in the
// record neither may be taken for the connection.
expectation unknown_socket_and_a_relative_reading_a_pipe(topology_lab& lab)
{
    auto [q_read, q_write] = lab.pipe();
    pid_t p = lab.spawn({{{0, lab.udp_client("127.0.0.1")}}});
    lab.spawn({{{0, q_read}}});
    return {{ipv4_mapped(ipv4_address("127.0.0.1")), 9, 0, static_cast<std::uint32_t>(p)}, std::nullopt};
}

// Three relatives pass data round a FIFO loop that never comes back to the
// connecting process, so a scan that enters it must end on its own. Returns
// the write end of the FIFO that leads into the loop.
int spawn_fifo_loop(topology_lab& lab)
{
    auto [f1_read, f1_write] = lab.fifo("f1");
    auto [f2_read, f2_write] = lab.fifo("f2");
    auto [f3_read, f3_write] = lab.fifo("f3");
    lab.spawn({{{0, f1_read}, {1, f2_write}}});
    lab.spawn({{{0, f2_read}, {1, f3_write}}});
    lab.spawn({{{0, f3_read}, {1, f1_write}}});
    // The third relative holds this end too, so whoever receives it becomes a second writer of f1
    // and data from outside joins the circle.
    return f1_write;
}

expectation fifo_loop_behind_both_pipes(topology_lab& lab)
{
    int s = lab.tcp_client();
    auto [back_read, back_write] = lab.pipe();
    // spawn_fifo_loop runs while the argument is built, so the three relatives already exist when
    // p starts. p has pipes on both sides, yet no spawned process writes to back.
    pid_t p = lab.spawn({{{0, back_read}, {1, spawn_fifo_loop(lab)}, {3, s}}});
    return {lab.connection(s, p), std::nullopt};
}

// Starts like the pipelines of case 3, socket in and pipe out, but the output leads into the
// circle and never reaches a second client.
expectation fifo_loop_behind_the_output(topology_lab& lab)
{
    int s = lab.tcp_client();
    pid_t p = lab.spawn({{{0, s}, {1, spawn_fifo_loop(lab)}}});
    return {lab.connection(s, p), std::nullopt};
}

// The circle is entered from a sibling that reads the socket, as in socket_read_through_a_pipe,
// not from the connecting process.
expectation fifo_loop_behind_a_socket_reader(topology_lab& lab)
{
    int s = lab.tcp_client();
    int loop_entry = spawn_fifo_loop(lab);
    pid_t p = lab.spawn({{{3, s}}});
    lab.spawn({{{0, s}, {1, loop_entry}}});
    return {lab.connection(s, p), std::nullopt};
}

// Each name also becomes part of a test name, so it must be unique and hold only letters, digits
// and underscores.
const scenario scenarios[] = {
    {"shell_on_its_own_socket", shell_on_its_own_socket},
    {"socket_terminal_wins_over_pty_master", socket_terminal_wins_over_pty_master},
    {"fifo_read_as_descriptor_3_feeds_the_shell", fifo_read_as_descriptor_3_feeds_the_shell},
    {"pipes_through_two_relatives", pipes_through_two_relatives},
    {"shell_child_on_pipes_held_by_the_process", shell_child_on_pipes_held_by_the_process},
    {"pipeline_into_client_of_the_same_host", pipeline_into_client_of_the_same_host},
    {"pipeline_into_client_of_another_host", pipeline_into_client_of_another_host},
    {"ipv6_pipeline_into_client_of_the_same_host", ipv6_pipeline_into_client_of_the_same_host, true},
    {"pipeline_into_v4_mapped_client_of_the_same_host", pipeline_into_v4_mapped_client_of_the_same_host, true},
    {"ipv6_pipeline_into_client_of_another_address", ipv6_pipeline_into_client_of_another_address, true},
    {"shell_on_its_own_ipv6_socket", shell_on_its_own_ipv6_socket, true},
    {"socket_on_the_stdio_of_a_child_shell", socket_on_the_stdio_of_a_child_shell},
    {"socket_read_through_a_pipe", socket_read_through_a_pipe},
    {"command_line_redirects_to_the_socket", command_line_redirects_to_the_socket},
    {"pty_master_held_by_the_process", pty_master_held_by_the_process},
    {"loop_calling_popen",
     [](topology_lab& lab) { return scripted_loop(lab, shell_command("while sleep 600; do echo Popen; done"), 6); }},
    {"loop_naming_a_process",
     [](topology_lab& lab) {
         // sleep 600 is the loop's condition, so the echo is not reached for ten minutes: what
         // counts is the text of the command line, not what the script does.
         return scripted_loop(lab, shell_command("while sleep 600; do echo subprocess.run; done"), 6);
     }},
    {"capital_letters_match",
     [](topology_lab& lab) {
         // The last argument becomes $0 and has no effect on the script. The script uses until, so
         // the word while appears in capitals only.
         return scripted_loop(lab, {"/bin/sh", "-c", "until false; do sleep 600; done", "WHILE_CAPTURE"}, 6);
     }},
    {"loop_without_a_process_call",
     [](topology_lab& lab) {
         // The same loop with an empty body: a loop alone must not be enough for case 6.
         return scripted_loop(lab, shell_command("while sleep 600; do :; done"), std::nullopt);
     }},
    {"ordinary_client", ordinary_client},
    {"pipes_on_stdio_without_a_loop", pipes_on_stdio_without_a_loop},
    {"process_that_exited_before_the_check", process_that_exited_before_the_check},
    {"unknown_socket_with_terminal_on_dev_null", unknown_socket_with_terminal_on_dev_null},
    {"unknown_socket_and_a_relative_reading_a_pipe", unknown_socket_and_a_relative_reading_a_pipe},
    {"fifo_loop_behind_both_pipes", fifo_loop_behind_both_pipes},
    {"fifo_loop_behind_the_output", fifo_loop_behind_the_output},
    {"fifo_loop_behind_a_socket_reader", fifo_loop_behind_a_socket_reader},
};

// Holds no state; the lab is a local of the test body, so each case starts with fresh descriptors
// and processes.
class reverse_shell_detection : public ::testing::TestWithParam<scenario> {};

TEST_P(reverse_shell_detection, reports_the_first_matching_pattern)
{
    // Must come before build, because the ::1 listener throws where that address cannot be bound.
    if (GetParam().needs_ipv6 && !host_has_ipv6_loopback())
        GTEST_SKIP() << "IPv6 is disabled here: no ::1 to listen on";
    // Lives until the end of the body, so the processes still run during the check; topology is
    // its last member and is destroyed first, before the descriptors close.
    topology_lab lab;
    expectation expected = GetParam().build(lab);

    ::testing::internal::CaptureStdout();
    // The capture spans only this call, so output from building the topology cannot mix in.
    bool fired = expected.conn.is_reverse_shell();
    std::string printed = ::testing::internal::GetCapturedStdout();

    // Stays empty when no case is expected, so any output at all fails the test. For case 4 and
    // pid 1234 it ends in "Detected reverse shell (case 4) in pid 1234".
    std::string notices;
    if (expected.fired_case)
        notices = expected.extra_output + "Detected reverse shell (case " + std::to_string(*expected.fired_case) +
                  ") in pid " + std::to_string(expected.conn.pid) + "\n";
    // The result only says whether something matched; which case it was shows in the printed text,
    // hence both checks.
    EXPECT_EQ(fired, expected.fired_case.has_value());
    EXPECT_EQ(printed, notices);
}

// Names the instances after their scenario, so a single one can be picked with a filter such as
// *ordinary_client.
INSTANTIATE_TEST_SUITE_P(topologies, reverse_shell_detection, ::testing::ValuesIn(scenarios),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
