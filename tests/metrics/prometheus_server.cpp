/*
 * Runs a real Prometheus server as a child process for the tests and queries it over HTTP. The
 * constructor writes a configuration for the given targets, starts the server on a free loopback
 * port and polls until it reports ready or the tries run out. Queries go through http_get, and the
 * destructor stops the process. Configuration, data and log all live below the directory passed
 * in.
 */
#include "prometheus_server.hpp"

#include "http_get.hpp"
#include "loopback_port.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace vardex::metrics::test {
namespace {

// Escapes everything but letters, digits and three marks, because PromQL contains braces, quotes
// and spaces that cannot stand in a URL. For example, "up{" becomes "up%7B".
std::string url_encoded(const std::string& text)
{
    std::string out;
    // Unsigned, because std::isalnum is undefined for negative values and a negative char would
    // print as more than two hex digits.
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '_' || c == '-' || c == '.') {
            out.push_back(static_cast<char>(c));
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        }
    }
    return out;
}

} // namespace

prometheus_server::prometheus_server(const std::string& dir, const std::vector<std::string>& targets)
    : dir_(dir), port_(vardex::test::free_loopback_port())
{
    std::filesystem::create_directories(dir_ + "/data");
    std::ofstream config(dir_ + "/prometheus.yml");
    // The timeout is kept below the interval, since Prometheus rejects a configuration where it is
    // longer.
    config << "global:\n  scrape_interval: 500ms\n  scrape_timeout: 400ms\nscrape_configs:\n"
              "  - job_name: vardex\n    static_configs:\n      - targets: [";
    for (std::size_t i = 0; i < targets.size(); ++i)
        config << (i ? ", " : "") << '"' << targets[i] << '"';
    config << "]\n";
    // Closing writes out the buffered text, which must be on disk before the server reads it.
    config.close();

    const std::string log = dir_ + "/prometheus.log";
    std::vector<std::string> args = {"/usr/bin/prometheus",
                                     "--config.file=" + dir_ + "/prometheus.yml",
                                     "--storage.tsdb.path=" + dir_ + "/data",
                                     "--web.listen-address=127.0.0.1:" + std::to_string(port_),
                                     "--log.level=warn"};
    // These pointers refer to the strings in args, which must not be changed or resized until the
    // spawn is done.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file actions run in order: the log is opened as standard output first, then standard
    // error is made a copy of it.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Up to 600 tries with pauses of 100 ms, so about a minute when connections are refused at
    // once. A server that never answers leaves ready_ false, and the constructor does not throw.
    for (int i = 0; pid_ > 0 && i < 600 && !ready_; ++i) {
        ready_ = http_get(port_, "/-/ready").has_value();
        if (!ready_)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

prometheus_server::~prometheus_server()
{
    // Without a started process pid_ is -1, and kill with -1 would signal every process the caller
    // may signal.
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    // Waiting for the exit also means the server no longer uses its directory once the destructor
    // returns.
    waitpid(pid_, nullptr, 0);
}

std::optional<std::string> prometheus_server::query(const std::string& promql) const
{
    return http_get(port_, "/api/v1/query?query=" + url_encoded(promql));
}

std::string prometheus_server::log() const
{
    std::ifstream in(dir_ + "/prometheus.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace vardex::metrics::test
