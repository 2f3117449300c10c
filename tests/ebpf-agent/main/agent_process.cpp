/*
 * Runs a real agent and helper programs as child processes, each pointed at a private temporary
 * directory through VARDEX_ROOT. The long-lived agent writes to files there that the waits poll,
 * while run_capture drains a pipe until its child is done. An exit status can be collected only
 * once, so running() keeps it in status_ and the waits and the destructor go through it. The
 * directory must outlive the agent, so suite_agent creates it first and drops it last.
 */
#include "agent_process.hpp"

#include "tracefs.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vardex::agent::test {

namespace fs = std::filesystem;

namespace {

// A file that does not exist yet reads as an empty string, so polling may begin before the child
// has created its output.
std::string read_text(const fs::path& file)
{
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The environment of this process with VARDEX_ROOT set to `root`.
std::vector<std::string> environment_with_root(const fs::path& root)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::string_view(*entry).rfind("VARDEX_ROOT=", 0) != 0)
            entries.emplace_back(*entry);
    entries.push_back("VARDEX_ROOT=" + root.string());
    return entries;
}

// The result points into `texts`, which must stay alive and unchanged until the spawn is done; the
// closing null ends the array, as argv and envp require.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    for (std::string& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

pid_t spawn(const std::string& program, std::vector<std::string> arguments, const fs::path& root,
            const posix_spawn_file_actions_t* actions)
{
    arguments.insert(arguments.begin(), program);
    std::vector<std::string> environment = environment_with_root(root);
    std::vector<char*> argv = pointers(arguments);
    std::vector<char*> envp = pointers(environment);
    // The test process may have signals blocked; the child starts with none.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // The empty mask takes effect only with this flag; without it the child would inherit the
    // caller's mask.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, program.c_str(), actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        throw std::runtime_error("cannot start " + program);
    return pid;
}

// For a process that has ended: an exit with 3 gives 3, a death by SIGKILL (9) gives 128 + 9 =
// 137.
int decode(int raw)
{
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

} // namespace

agent_root::agent_root()
{
    std::string pattern = (fs::temp_directory_path() / "vardex-agent-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` holds the real directory name afterwards.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    fs::create_directories(path_ / "var/run");
    fs::create_directories(path_ / "var/log/vardex/logs");
    fs::create_directories(path_ / "usr/bin");
    const fs::path systemctl = path_ / "usr/bin/systemctl";
    // The script overwrites systemctl.args on each call, so only the last call's arguments remain,
    // joined into one line. The temporary stream closes with this statement, so the text is
    // written before the mode changes.
    std::ofstream(systemctl) << "#!/bin/sh\n"
                                "printf '%s\\n' \"$*\" > \"$VARDEX_ROOT/systemctl.args\"\n"
                                "cat \"$VARDEX_ROOT/systemctl.state\"\n";
    fs::permissions(systemctl, fs::perms::owner_all);
    set_service_state("inactive");
}

agent_root::~agent_root()
{
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void agent_root::set_service_state(const std::string& state) const
{
    std::ofstream(path_ / "systemctl.state") << state << '\n';
}

std::string agent_root::systemctl_arguments() const
{
    return read_text(path_ / "systemctl.args");
}

agent_process::agent_process(const agent_root& root, const std::vector<std::string>& arguments)
    : out_path_(root.path() / "agent.out"), err_path_(root.path() / "agent.err")
{
    probe_test::mount_tracefs();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    try {
        pid_ = spawn(VARDEX_EBPF_PROGRAM, arguments, root.path(), &actions);
    } catch (...) {
        posix_spawn_file_actions_destroy(&actions);
        throw;
    }
    posix_spawn_file_actions_destroy(&actions);
}

agent_process::~agent_process()
{
    if (running()) {
        kill(pid_, SIGKILL);
        wait_exit(10s);
    }
}

std::string agent_process::out() const { return read_text(out_path_); }
std::string agent_process::err() const { return read_text(err_path_); }

bool agent_process::wait_for_out(const std::string& text, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (out().find(text) != std::string::npos)
            return true;
        // The text may have been written between the read above and the exit, so a process that
        // has ended gets one last look.
        if (!running())
            return out().find(text) != std::string::npos;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

void agent_process::signal(int number) const { kill(pid_, number); }

// Once waitpid has reaped the child its pid may be reused, so from then on the stored status
// answers. For a live child WNOHANG returns 0 at once and status_ stays empty.
bool agent_process::running()
{
    if (status_)
        return false;
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) == pid_)
        status_ = decode(raw);
    return !status_;
}

std::optional<int> agent_process::wait_exit(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // running() comes first, so even a limit of zero checks once; a process still alive at the
    // deadline gives nullopt.
    while (running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    return status_;
}

std::optional<std::string> run_capture(const std::string& program, const std::vector<std::string>& arguments,
                                       const fs::path& root)
{
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    pid_t pid = -1;
    try {
        pid = spawn(program, arguments, root, &actions);
    } catch (...) {
        posix_spawn_file_actions_destroy(&actions);
        close(output[0]);
        close(output[1]);
        return std::nullopt;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to be closed, or the read loop below would never see
    // end of file.
    close(output[1]);
    std::string text;
    char buffer[4096];
    ssize_t got;
    // Reading to the end before waitpid matters: a child with more output than the pipe holds
    // would otherwise block and never exit.
    while ((got = read(output[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    close(output[0]);
    int raw = 0;
    waitpid(pid, &raw, 0);
    if (decode(raw) != 0)
        return std::nullopt;
    return text;
}

std::string standin(const agent_root& root, const std::vector<std::string>& commands)
{
    auto output = run_capture(VARDEX_STANDIN_PROGRAM, commands, root.path());
    if (!output)
        throw std::runtime_error("vardex-kmod-standin failed");
    return *output;
}

void suite_agent::start()
{
    root = std::make_unique<agent_root>();
    standin(*root, {"create"});
    agent = std::make_unique<agent_process>(*root, std::vector<std::string>{});
    // Every loader has attached (or named what it could not) once all of them have started.
    for (const char* started : {"StartProcessBPFProg\n", "StartFileBPFProg\n", "StartNetBPFProg\n"})
        if (!agent->wait_for_out(started, 120s))
            return;
    // Up to 500 x 20 ms = 10 s for the socket to appear.
    for (int i = 0; i < 500 && !std::filesystem::exists(root->socket()); ++i)
        usleep(20000);
    ready = std::filesystem::exists(root->socket());
}

void suite_agent::stop()
{
    if (agent) {
        agent->signal(SIGTERM);
        // Holds the second SIGTERM back until the first has taken effect; the result is ignored,
        // so after the default 20 s it is sent anyway.
        agent->wait_for_out("Wait ebpf net program detached\n");
        agent->signal(SIGTERM);
        EXPECT_EQ(agent->wait_exit(30s), 0) << agent->out() << agent->err();
    }
    // The agent goes before the root, because its output files and socket lie in the directory
    // that the root removes.
    agent.reset();
    root.reset();
}

std::string suite_agent::refusal(const std::string& object, const std::string& program) const
{
    const std::string all = agent->out() + agent->err();
    // For "net" and "tcp_connect" this looks for "net: tcp_connect not loaded" and returns from
    // there to the end of that line, without the newline. The first match wins, standard output
    // before standard error.
    const std::size_t at = all.find(object + ": " + program + " not loaded");
    return at == std::string::npos ? std::string() : all.substr(at, all.find('\n', at) - at);
}

} // namespace vardex::agent::test
