/*
 * Runs a real rsyslogd as a child process: the constructor writes the configuration file, start()
 * spawns the daemon on it, and stop() ends and reaps it. They share config_, from which the pid
 * file and output file names are built, and pid_, which is positive only while a child is owned.
 */
#include "rsyslog_daemon.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace pubsub_test {

rsyslog_daemon::rsyslog_daemon(std::filesystem::path config, const std::string& text) : config_(std::move(config))
{
    std::ofstream(config_) << text;
}

rsyslog_daemon::~rsyslog_daemon()
{
    stop();
}

bool rsyslog_daemon::start()
{
    const std::string config = config_.string();
    const std::string pid_file = config + ".pid";
    const std::string out = config + ".out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opened for appending, so a second start() adds to the earlier output. The next action copies
    // descriptor 1 to 2 and so has to follow this one.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> args = {"/usr/sbin/rsyslogd", "-n", "-f", config, "-i", pid_file};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        pid_ = -1;
    return pid_ > 0;
}

int rsyslog_daemon::stop()
{
    if (pid_ <= 0)
        return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // A child killed by a signal gives 128 plus its number, so SIGTERM (15) gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string rsyslog_daemon::output() const
{
    std::ifstream in(config_.string() + ".out");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace pubsub_test
