/*
 * Turns the command line into console_options, or into one error message at the first mistake. The
 * view is read first and the defaults are filled in, then each option takes the argument after it
 * and overwrites its default, so a repeated option keeps its last value. Topic masks and metrics
 * URLs are checked by their own parsers, and a value they refuse ends the parse.
 */
#include "grpc_comm/vardex-console/console_options.hpp"

#include "grpc_comm/vardex-sub/topic_mask.hpp"

#include <string_view>

namespace data_comm::console {

// main prints this alone for --help and after the message for a bad command line. The parser does
// not read it, so a new option has to be added in both places.
const char* const console_usage =
    "Usage: vardex top [--socket PATH] [--topics MASK|NAME[,NAME...]] [--metrics URL]\n"
    "       vardex tree [--socket PATH] [--topics MASK|NAME[,NAME...]]\n"
    "Live views of the events that the Vardex agent publishes, for a terminal of at least 80x24.\n"
    "  top        events per second by type, lines lost, the busiest processes and this view's\n"
    "             own subscription; keys: q quit, p pause, / filter by process or path, s sort\n"
    "  tree       the processes running now and those that ended in the last minutes, with their\n"
    "             command lines, users and file and network events; keys: q quit, p pause,\n"
    "             / filter, arrows select, space fold, enter show the process's events\n"
    "  --socket PATH\n"
    "             the agent's socket (default: the agent's own)\n"
    "  --topics   a decimal bit mask or type names such as EXECCMD,CONNECTNET (default: all)\n"
    "  --metrics URL\n"
    "             the agent's metrics endpoint on this machine, e.g. http://127.0.0.1:9464/metrics,\n"
    "             for the losses of its rings and of every subscriber\n";

namespace {

// Every event type of ebpf_types.h.
constexpr uint32_t all_topics = (1u << 14) - 1;

} // namespace

std::optional<console_options> parse_console_options(int argc, const char* const argv[],
                                                     const std::string& default_socket, std::string& error)
{
    // argv[0] is the program, so a view needs at least two entries.
    if (argc < 2) {
        error = "a view is required: top or tree";
        return std::nullopt;
    }
    console_options options;
    const std::string_view view = argv[1];
    if (view == "top") {
        options.view = console_view::top;
    } else if (view == "tree") {
        options.view = console_view::tree;
    } else {
        error = "unknown view: " + std::string(view) + " (top or tree)";
        return std::nullopt;
    }
    options.socket_path = default_socket;
    // The mask is 16383, bits 0 to 13 set; a type on a higher bit would not be subscribed to by
    // default.
    options.topics = all_topics;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Checked before looking for a value, so an unknown last argument is reported as unknown
        // and not as lacking a value.
        if (arg != "--socket" && arg != "--topics" && arg != "--metrics") {
            error = "unknown argument: " + std::string(arg);
            return std::nullopt;
        }
        if (i + 1 >= argc) {
            error = std::string(arg) + " needs a value";
            return std::nullopt;
        }
        // Steps onto the value, and the loop's own ++i then moves past it: in `vardex top --socket
        // /a --topics 3` the options are at 2 and 4, their values at 3 and 5.
        const std::string_view value = argv[++i];
        if (arg == "--socket") {
            if (value.empty()) {
                error = "--socket needs a path";
                return std::nullopt;
            }
            options.socket_path = value;
        } else if (arg == "--topics") {
            const auto mask = parse_topic_mask(value);
            // A mask of 0 can be parsed but would select no event type, so it is refused like a
            // malformed one.
            if (!mask || *mask == 0) {
                error = "invalid topics: " + std::string(value);
                return std::nullopt;
            }
            options.topics = *mask;
        } else {
            // Only --metrics is left here, because other names were refused above. The view came
            // from argv[1], so this check does not depend on the order of the options.
            if (options.view != console_view::top) {
                error = "--metrics goes with top only";
                return std::nullopt;
            }
            options.metrics = parse_metrics_url(value);
            if (!options.metrics) {
                error = "invalid metrics URL: " + std::string(value) + " (http://HOST:PORT[/PATH] on loopback)";
                return std::nullopt;
            }
        }
    }
    return options;
}

} // namespace data_comm::console
