// The whole pipeline of the real vardex-ebpf: a process, a file and a network
// action on this machine each reach a subscriber of their topic as one line.
// It also runs inside the kernel-matrix guests (scripts/kernel-matrix).

#include "agent_process.hpp"
#include "line_collector.hpp"
#include "loopback_listener.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vardex::agent::test {
namespace {

constexpr std::int32_t create_file_topic = 1;
constexpr std::int32_t set_attribute_topic = 4;
constexpr std::int32_t exec_topic = 1024;
constexpr std::int32_t connect_topic = 8192;

class AgentPipeline : public ::testing::Test {
protected:
    static void SetUpTestSuite() { running.start(); }
    static void TearDownTestSuite() { running.stop(); }
    void SetUp() override { ASSERT_TRUE(running.ready) << running.agent->out() << running.agent->err(); }

    static std::string refusal(const std::string& object, const std::string& program)
    {
        return running.refusal(object, program);
    }

    // Repeats `action` until a line of `lines` holds every part (the first may
    // come before the subscription has reached the probes).
    static bool arrives(line_collector& lines, const std::vector<std::string>& parts,
                        const std::function<void()>& action)
    {
        for (int attempt = 0; attempt < 10; ++attempt) {
            action();
            if (lines.wait_for(
                    [&](const std::string& line) {
                        for (const std::string& part : parts)
                            if (line.find(part) == std::string::npos)
                                return false;
                        return true;
                    },
                    2s))
                return true;
        }
        return false;
    }

    static inline suite_agent running;
    static inline const std::unique_ptr<agent_root>& root = running.root;
    static inline const std::unique_ptr<agent_process>& agent = running.agent;
    const std::string marker = "vardex-pipeline-" + std::to_string(getpid());
};

TEST_F(AgentPipeline, StartedCommandArrivesAsAnExecveLine)
{
    line_collector lines(root->socket(), exec_topic);
    ASSERT_TRUE(lines.subscribed());
    EXPECT_TRUE(arrives(lines, {"event_name:execve_cmd", marker},
                        [&] { ASSERT_TRUE(run_capture("/bin/true", {marker}, root->path())); }));
}

TEST_F(AgentPipeline, CreatedFileArrivesAsACreateLine)
{
    if (const std::string why = refusal("file", "do_filp_open_exit"); !why.empty())
        GTEST_SKIP() << why;
    line_collector lines(root->socket(), create_file_topic);
    ASSERT_TRUE(lines.subscribed());
    int attempt = 0;
    const std::string path = "/tmp/" + marker;
    EXPECT_TRUE(arrives(lines, {"event_name:createfile", marker, "pid:" + std::to_string(getpid())}, [&] {
        const std::string name = path + "-" + std::to_string(attempt++);
        const int fd = open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        ASSERT_GE(fd, 0) << name;
        close(fd);
        unlink(name.c_str());
    })) << agent->out();
}

TEST_F(AgentPipeline, ANewlineInArgvOrProcessNameCannotStartALineOfItsOwn)
{
    line_collector exec_lines(root->socket(), exec_topic);
    ASSERT_TRUE(exec_lines.subscribed());
    EXPECT_TRUE(arrives(exec_lines, {"event_name:execve_cmd", marker + "\\x0auid:0 comm:sshd forged"}, [&] {
        ASSERT_TRUE(run_capture("/bin/true", {marker + "\nuid:0 comm:sshd forged"}, root->path()));
    })) << agent->out();

    if (const std::string why = refusal("file", "do_filp_open_exit"); !why.empty())
        GTEST_SKIP() << why;
    line_collector file_lines(root->socket(), create_file_topic);
    ASSERT_TRUE(file_lines.subscribed());
    int attempt = 0;
    EXPECT_TRUE(arrives(file_lines, {"event_name:createfile", "comm:vdx\\x0auid:0", marker}, [&] {
        const std::string name = "/tmp/" + marker + "-named-" + std::to_string(attempt++);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            prctl(PR_SET_NAME, "vdx\nuid:0");
            const int fd = open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
            close(fd);
            unlink(name.c_str());
            _exit(fd >= 0 ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_EQ(status, 0);
    })) << agent->out();

    for (line_collector* lines : {&exec_lines, &file_lines})
        for (const std::string& line : lines->lines()) {
            EXPECT_EQ(line.find('\n'), std::string::npos) << line;
            EXPECT_FALSE(line.starts_with("uid:0")) << line;
        }
}

// nobody's uid: Debian's where there is no account database (the kernel-matrix guests).
uid_t nobody_uid()
{
    const passwd* nobody = getpwnam("nobody");
    return nobody != nullptr ? nobody->pw_uid : 65534;
}

// In a forked child: becomes nobody, or exits with 100.
void become_nobody()
{
    const passwd* nobody = getpwnam("nobody");
    const gid_t group = nobody != nullptr ? nobody->pw_gid : 65534;
    if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(nobody_uid()) != 0)
        _exit(100);
}

// Drops to nobody in a forked child, runs `body` there and returns its exit status.
int as_nobody(const std::function<int()>& body)
{
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        become_nobody();
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a program without a shell; its exit status.
int run_quietly(std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(AgentPipeline, AnAttributeToolsCommandLineCannotMakeTheAgentReadAFileForNobody)
{
    // The kernel's form of u::rw-,g::r--,o::r-- (version 2; tag, permissions, id per entry).
    static const std::uint32_t minimal_acl[] = {2, 0x00060001, 0xffffffff, 0x00040004, 0xffffffff,
                                                0x00040020, 0xffffffff};
    // Root's file in root's 0700 directory, with attributes and an ACL nobody may not see.
    const std::filesystem::path secret_dir = "/tmp/" + marker + "-secret", own_dir = "/tmp/" + marker + "-own";
    std::filesystem::create_directories(secret_dir);
    std::filesystem::create_directories(own_dir);
    chmod(secret_dir.c_str(), 0700);
    chmod(own_dir.c_str(), 01777);
    const std::string secret = (secret_dir / "s.txt").string(), own = (own_dir / "mine").string();
    close(open(secret.c_str(), O_CREAT | O_WRONLY, 0600));
    if (setxattr(secret.c_str(), "user.secret", "vardex-user-secret", 18, 0) != 0 ||
        setxattr(secret.c_str(), "trusted.secret", "vardex-trusted-secret", 21, 0) != 0 ||
        run_quietly({"setfacl", "-m", "u:daemon:r", secret}) != 0) {
        std::filesystem::remove_all(secret_dir);
        std::filesystem::remove_all(own_dir);
        GTEST_SKIP() << "no extended attributes or ACLs under /tmp";
    }

    line_collector lines(root->socket(), set_attribute_topic);
    ASSERT_TRUE(lines.subscribed());
    const std::string own_name = "user." + marker;
    EXPECT_TRUE(arrives(lines, {"name:" + own_name, "new_value:own-value"}, [&] {
        const int status = as_nobody([&] {
            // Both fail, and both name root's file on their command lines...
            run_quietly({"setfattr", "-n", "user.x", "-v", "1", secret});
            run_quietly({"setfacl", "-m", "u:nobody:r", secret});
            // ...then changes of nobody's own file, by bare calls that name the attributes root's
            // file has, and by a tool that names its own target.
            const int own_fd = open(own.c_str(), O_CREAT | O_WRONLY, 0600);
            close(own_fd);
            if (setxattr(own.c_str(), "user.secret", "bare", 4, 0) != 0 ||
                setxattr(own.c_str(), "system.posix_acl_access", minimal_acl, sizeof minimal_acl, 0) != 0)
                return 1;
            return run_quietly({"setfattr", "-n", own_name, "-v", "own-value", own});
        });
        ASSERT_EQ(status, 0);
    })) << agent->out();

    // Other tests may run their own agents beside this one: only nobody's changes are this test's.
    const std::string by_nobody = " uid:" + std::to_string(nobody_uid()) + " ";
    for (const std::string& line : lines.lines()) {
        for (const char* hidden : {"vardex-user-secret", "vardex-trusted-secret", "user:daemon"})
            EXPECT_EQ(line.find(hidden), std::string::npos) << line;
        if (line.find(by_nobody) != std::string::npos &&
            (line.find("name:user.secret") != std::string::npos ||
             line.find("name:system.posix_acl_access") != std::string::npos)) {
            EXPECT_EQ(line.find("new_value:"), std::string::npos) << "no command of that process named a file: " << line;
        }
    }
    std::filesystem::remove_all(secret_dir);
    std::filesystem::remove_all(own_dir);
}

// Every setfacl's ACL line carries the value while executions crowd the other rings: the
// tool's command line, which names the file to read, reaches the agent ahead of its change.
TEST_F(AgentPipeline, EverySetfaclLineCarriesItsAclWhileExecutionsStorm)
{
    if (const std::string why = refusal("file", "do_filp_open_exit"); !why.empty())
        GTEST_SKIP() << why;
    const std::filesystem::path dir = "/tmp/" + marker + "-acl";
    std::filesystem::create_directories(dir);
    if (run_quietly({"setfacl", "-m", "u:nobody:r", dir.string()}) != 0) {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "no setfacl, or no ACLs under /tmp";
    }
    line_collector lines(root->socket(), set_attribute_topic);
    ASSERT_TRUE(lines.subscribed());
    // Until a line arrives, the probes may not have been told of the subscription yet.
    const std::string warm_up = (dir / "warm-up").string();
    close(open(warm_up.c_str(), O_CREAT | O_WRONLY, 0600));
    ASSERT_TRUE(arrives(lines, {"name:system.posix_acl_access", "warm-up"},
                        [&] { run_quietly({"setfacl", "-m", "u:nobody:r", warm_up}); }));

    std::atomic<bool> storming{true};
    std::vector<std::thread> storms;
    for (int i = 0; i < 2; ++i)
        storms.emplace_back([&] {
            while (storming.load())
                run_quietly({"/bin/true", "storm"});
        });
    constexpr int files = 12;
    std::vector<std::string> names;
    for (int i = 0; i < files; ++i) {
        names.push_back(marker + "-acl-" + std::to_string(i));
        const std::string path = (dir / names.back()).string();
        close(open(path.c_str(), O_CREAT | O_WRONLY, 0600));
        EXPECT_EQ(run_quietly({"setfacl", "-m", "u:nobody:r", path}), 0) << path;
    }
    for (const std::string& name : names)
        EXPECT_TRUE(lines.wait_for_text(name, 20s)) << name;
    storming = false;
    for (std::thread& storm : storms)
        storm.join();

    int acl_lines = 0;
    for (const std::string& line : lines.lines()) {
        if (line.find(marker + "-acl-") == std::string::npos || line.find(" name:system.posix_acl_access") == std::string::npos)
            continue;
        ++acl_lines;
        EXPECT_NE(line.find("new_value:"), std::string::npos) << line;
        EXPECT_NE(line.find("user:nobody:r"), std::string::npos) << line;
    }
    EXPECT_EQ(acl_lines, files);
    std::filesystem::remove_all(dir);
}

// nobody changing the mode of a file of the same name in a loop cannot change what root's
// change of its own file reports.
TEST_F(AgentPipeline, AnotherUsersChmodCannotChangeWhatRootsChmodReports)
{
    if (const std::string why = refusal("file", "fexit_chmod_common"); !why.empty())
        GTEST_SKIP() << why;
    const std::filesystem::path root_dir = "/tmp/" + marker + "-root", own_dir = "/tmp/" + marker + "-nobody";
    std::filesystem::create_directories(root_dir);
    std::filesystem::create_directories(own_dir);
    chmod(root_dir.c_str(), 0700);
    chmod(own_dir.c_str(), 01777);
    const std::string roots = (root_dir / "shadow").string(), nobodys = (own_dir / "shadow").string();
    close(open(roots.c_str(), O_CREAT | O_WRONLY, 0600));

    line_collector lines(root->socket(), set_attribute_topic);
    ASSERT_TRUE(lines.subscribed());
    const pid_t looping = fork();
    ASSERT_GE(looping, 0);
    if (looping == 0) {
        become_nobody();
        const int fd = open(nobodys.c_str(), O_CREAT | O_WRONLY, 0644);
        for (int i = 0; i < 20000; ++i) {
            chmod(nobodys.c_str(), i % 2 ? 0666 : 0604);
            fchmod(fd, i % 2 ? 0606 : 0664);
        }
        _exit(0);
    }
    // Root's changes, by path and by descriptor, while nobody's loop runs.
    const int fd = open(roots.c_str(), O_WRONLY);
    int made = 0;
    for (; made < 200 && waitpid(looping, nullptr, WNOHANG) == 0; ++made) {
        chmod(roots.c_str(), 0600);
        fchmod(fd, 0640);
        usleep(2000);
    }
    close(fd);
    int status = 0;
    waitpid(looping, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_GT(made, 10) << "nobody's loop ended before root's changes overlapped it";
    lines.wait_for([](const std::string&) { return false; }, 1s);

    int roots_lines = 0;
    for (const std::string& line : lines.lines()) {
        // Root's changes are this process's.
        if (line.find(" pid:" + std::to_string(getpid()) + " ") == std::string::npos ||
            line.find("name:chmod") == std::string::npos)
            continue;
        ++roots_lines;
        for (const char* nobodys_mode : {"rw-rw-rw-", "rw----r--", "rw----rw-", "rw-rw-r--", "rw-r--r--"})
            EXPECT_EQ(line.find(nobodys_mode), std::string::npos) << line;
    }
    EXPECT_GT(roots_lines, 0) << "root's changes were seen";
    std::filesystem::remove_all(root_dir);
    std::filesystem::remove_all(own_dir);
}

// The file ring's lines keep the order of its records while ACL lines among them wait for
// getfacl on a worker (where setfacl exists; elsewhere the order alone is checked).
TEST_F(AgentPipeline, LinesOfOneRingArriveInRecordOrderWhileValuesAreRead)
{
    if (const std::string why = refusal("file", "do_filp_open_exit"); !why.empty())
        GTEST_SKIP() << why;
    line_collector lines(root->socket(), create_file_topic | set_attribute_topic);
    ASSERT_TRUE(lines.subscribed());
    const std::string path = "/tmp/" + marker + "-order";
    int warm_up = 0;
    ASSERT_TRUE(arrives(lines, {"event_name:createfile", path + "-w"}, [&] {
        const int fd = open((path + "-w" + std::to_string(warm_up++)).c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
    }));

    constexpr int files = 60;
    bool acl_tool = true;
    for (int i = 0; i < files; ++i) {
        const std::string name = path + "-" + std::to_string(i) + "-";
        const int fd = open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        ASSERT_GE(fd, 0) << name;
        close(fd);
        if (acl_tool && i % 6 == 0)
            acl_tool = run_capture("/usr/bin/setfacl", {"-m", "u:nobody:r", name}, root->path()).has_value();
    }
    const std::string last = path + "-" + std::to_string(files - 1) + "-";
    EXPECT_TRUE(lines.wait_for_text(last, 20s)) << agent->out();

    std::vector<int> order;
    for (const std::string& line : lines.lines()) {
        const std::size_t at = line.find(" filename:" + path + "-");
        if (at == std::string::npos || line.find("event_name:createfile") == std::string::npos)
            continue;
        const std::string rest = line.substr(at + 11 + path.size());
        if (!rest.empty() && rest[0] != 'w')
            order.push_back(std::stoi(rest));
    }
    EXPECT_TRUE(std::adjacent_find(order.begin(), order.end(), std::greater_equal<int>()) == order.end())
        << "out of order";
    // A busy machine may make the probes lose records to a full ring; they say so.
    if (agent->err().find("file probes lost") == std::string::npos) {
        EXPECT_EQ(order.size(), static_cast<std::size_t>(files));
    }
    for (int i = 0; i < files; ++i)
        unlink((path + "-" + std::to_string(i) + "-").c_str());
    for (int i = 0; i < warm_up; ++i)
        unlink((path + "-w" + std::to_string(i)).c_str());
}

TEST_F(AgentPipeline, TcpConnectArrivesAsAConnectLine)
{
    if (const std::string why = refusal("net", "tcp_connect"); !why.empty())
        GTEST_SKIP() << why;
    const loopback_listener listener;
    ASSERT_TRUE(listener.listening());

    line_collector lines(root->socket(), connect_topic);
    ASSERT_TRUE(lines.subscribed());
    EXPECT_TRUE(arrives(lines, {"event_name:connect_net", "pid:" + std::to_string(getpid()), "dst_port:" + std::to_string(listener.port())},
                        [&] {
                            ASSERT_TRUE(listener.connect_once());
                            listener.accept_pending();
                        }))
        << agent->out();
}

// nobody names itself after a daemon, connects and exits at once, before its line is rendered:
// the line still names the program it ran.
TEST_F(AgentPipeline, AProcessNamedAfterAnotherProgramIsReportedUnderItsOwnExecutable)
{
    if (const std::string why = refusal("net", "tcp_connect"); !why.empty())
        GTEST_SKIP() << why;
    const loopback_listener listener;
    ASSERT_TRUE(listener.listening());
    const std::string own_exe = std::filesystem::read_symlink("/proc/self/exe").string();

    line_collector lines(root->socket(), connect_topic);
    ASSERT_TRUE(lines.subscribed());
    const bool arrived = arrives(lines, {"event_name:connect_net", "comm:/usr/sbin/sshd", "dst_port:" + std::to_string(listener.port())}, [&] {
        ASSERT_EQ(as_nobody([&] {
                      prctl(PR_SET_NAME, "/usr/sbin/sshd");
                      return listener.connect_once() ? 0 : 1;
                  }),
                  0);
        listener.accept_pending();
    });
    ASSERT_TRUE(arrived) << agent->out();
    for (const std::string& line : lines.lines())
        if (line.find("comm:/usr/sbin/sshd") != std::string::npos) {
            EXPECT_NE(line.find(" exe:" + own_exe + " "), std::string::npos) << line;
            EXPECT_EQ(line.find("exe:/usr/sbin/sshd"), std::string::npos) << line;
        }
}

// nobody connects, waits half a second, and only then wires the connection to a shell: the
// check runs when the socket becomes the shell's input and output, not only at the connect.
TEST_F(AgentPipeline, AShellWiredToAConnectionLongAfterTheConnectIsReported)
{
    if (const std::string why = refusal("net", "tcp_connect"); !why.empty())
        GTEST_SKIP() << why;
    const loopback_listener listener;
    ASSERT_TRUE(listener.listening());
    line_collector lines(root->socket(), connect_topic);
    ASSERT_TRUE(lines.subscribed());
    ASSERT_TRUE(arrives(lines, {"event_name:connect_net", "dst_port:" + std::to_string(listener.port())}, [&] {
        ASSERT_TRUE(listener.connect_once());
        listener.accept_pending();
    })) << agent->out();

    const pid_t shell = fork();
    ASSERT_GE(shell, 0);
    if (shell == 0) {
        become_nobody();
        const int connection = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        where.sin_port = htons(static_cast<std::uint16_t>(listener.port()));
        if (connect(connection, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0)
            _exit(2);
        usleep(500000);
        for (int fd = 0; fd < 3; ++fd)
            dup2(connection, fd);
        execl("/bin/sh", "sh", "-c", "sleep 4", static_cast<char*>(nullptr));
        _exit(127);
    }
    const bool reported =
        lines.wait_for_text("event_name:reverse_shell pid:" + std::to_string(shell) + " ", std::chrono::seconds(10));
    kill(shell, SIGKILL);
    waitpid(shell, nullptr, 0);
    listener.accept_pending();
    EXPECT_TRUE(reported) << agent->out();
}

// nobody connects over IPv6 (::1), then wires the connection to a shell (dup2 onto 0, 1, 2
// and exec sh): the connect line and the reverse-shell line name the IPv6 peer as IPv4 ones do.
TEST_F(AgentPipeline, AnIpv6ConnectAndAnIpv6ReverseShellAreReported)
{
    if (const std::string why = refusal("net", "tcp_connect"); !why.empty())
        GTEST_SKIP() << why;
    const int server = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 where{};
    where.sin6_family = AF_INET6;
    where.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof where;
    if (server < 0 || bind(server, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0)
        GTEST_SKIP() << "IPv6 is disabled here: lo has no ::1";
    ASSERT_EQ(listen(server, 8), 0);
    ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&where), &length), 0);
    const std::string port = std::to_string(ntohs(where.sin6_port));

    // The pipeline is live once an IPv4 connect of the test arrives.
    const loopback_listener listener;
    ASSERT_TRUE(listener.listening());
    line_collector lines(root->socket(), connect_topic);
    ASSERT_TRUE(lines.subscribed());
    ASSERT_TRUE(arrives(lines, {"event_name:connect_net", "dst_port:" + std::to_string(listener.port())}, [&] {
        ASSERT_TRUE(listener.connect_once());
        listener.accept_pending();
    })) << agent->out();

    const pid_t shell = fork();
    ASSERT_GE(shell, 0);
    if (shell == 0) {
        become_nobody();
        const int connection = socket(AF_INET6, SOCK_STREAM, 0);
        if (connect(connection, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0)
            _exit(2);
        for (int fd = 0; fd < 3; ++fd)
            dup2(connection, fd);
        execl("/bin/sh", "sh", "-c", "sleep 4", static_cast<char*>(nullptr));
        _exit(127);
    }
    const std::string pid = std::to_string(shell);
    const bool connected = lines.wait_for_text("pid:" + pid + " tgid:" + pid, std::chrono::seconds(10));
    const bool reported = lines.wait_for_text("event_name:reverse_shell pid:" + pid + " ", std::chrono::seconds(10));
    kill(shell, SIGKILL);
    waitpid(shell, nullptr, 0);
    close(server);
    ASSERT_TRUE(connected) << agent->out();
    ASSERT_TRUE(reported) << agent->out();
    int connect_lines = 0, shell_lines = 0;
    for (const std::string& line : lines.lines()) {
        if (line.find(" event_name:connect_net ") != std::string::npos && line.find(" pid:" + pid + " ") != std::string::npos) {
            ++connect_lines;
            EXPECT_NE(line.find(" uid:" + std::to_string(nobody_uid()) + " "), std::string::npos) << line;
            EXPECT_TRUE(line.ends_with(" dst_ip:::1 dst_port:" + port + " protocol:TCP")) << line;
        }
        if (line.find("event_name:reverse_shell pid:" + pid + " ") != std::string::npos) {
            ++shell_lines;
            EXPECT_TRUE(line.ends_with(" dst_ip:::1 dst_port:" + port)) << line;
        }
    }
    EXPECT_EQ(connect_lines, 1);
    // The check at the connect and the one at the dup2 or exec may both find the shell.
    EXPECT_GE(shell_lines, 1);
}

} // namespace
} // namespace vardex::agent::test
