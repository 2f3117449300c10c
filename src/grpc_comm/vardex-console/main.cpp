// vardex: live terminal views of what the Vardex agent publishes (`vardex top`, `vardex tree`).
#include "grpc_comm/pubsub_server.hpp"
#include "grpc_comm/vardex-console/console_loop.hpp"
#include "grpc_comm/vardex-console/console_options.hpp"
#include "grpc_comm/vardex-console/metrics_poller.hpp"
#include "grpc_comm/vardex-console/screen.hpp"
#include "grpc_comm/vardex-console/stream_reader.hpp"
#include "grpc_comm/vardex-console/top_view.hpp"
#include "grpc_comm/vardex-console/tree_view.hpp"
#include "grpc_comm/vardex-sub/stop_signal_watch.hpp"
#include "grpc_comm/vardex-sub/terminal_text.hpp"

#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

namespace {

using namespace data_comm::console;

// Sets a bad command line apart from failures while running, which exit with 1.
constexpr int exit_usage = 2;
constexpr std::chrono::seconds metrics_period{2};

// The order of the locals matters, as they are destroyed in reverse: the screen goes first, the
// signal watch before the `stop` its callback writes, and the mode before the poller it was given.
int run(const console_options& options)
{
    if (isatty(STDOUT_FILENO) != 1 || isatty(STDIN_FILENO) != 1) {
        std::fputs("vardex: the views need a terminal on standard input and output\n", stderr);
        return 1;
    }
    // A new thread inherits its creator's signal mask, so this has to come before the poller's
    // thread starts.
    data_comm::stop_signal_watch::block_signals();
    std::string error;
    // Subscribed before the screen is taken, so a refusal is a plain message on the terminal.
    const auto stream = stream_reader::open(options.socket_path, options.topics, error);
    if (!stream) {
        std::fprintf(stderr, "vardex: %s\n", error.c_str());
        return 1;
    }
    std::unique_ptr<metrics_poller> metrics;
    if (options.metrics)
        metrics = std::make_unique<metrics_poller>(*options.metrics, metrics_period);
    std::unique_ptr<console_mode> mode;
    // metrics.get() is null when no --metrics was given.
    if (options.view == console_view::top)
        mode = std::make_unique<top_mode>(steady::now(), metrics.get());
    else
        mode = std::make_unique<tree_mode>();
    std::atomic<bool> stop{false};
    // The callback only sets the flag; run_console sees it at its next turn, after a wait of at
    // most about one frame.
    data_comm::stop_signal_watch signals([&stop] { stop = true; });
    terminal_screen screen(stdout, stdin);
    run_console(screen, *stream, *mode, stop);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    // Takes the character set from the environment; without it the "C" locale would stay in force
    // and wcrtomb could not encode typed non-ASCII characters.
    std::setlocale(LC_ALL, "");
    // Handled before the parser, which would refuse --help as an unknown view.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(console_usage, stdout);
        return 0;
    }
    std::string error;
    const auto options = parse_console_options(argc, argv, data_comm::server_socket_path(), error);
    if (!options) {
        // The message may quote an argument as it was typed, so it goes through terminal_text
        // first.
        std::fprintf(stderr, "vardex: %s\n%s", data_comm::terminal_text(error).c_str(), console_usage);
        return exit_usage;
    }
    try {
        return run(*options);
    } catch (const std::exception& failure) {
        // The locals of run are already destroyed here, the screen among them, so the message is
        // not written while the view holds the terminal.
        std::fprintf(stderr, "vardex: %s\n", failure.what());
        return 1;
    }
}
