/*
 * Turns the command line into a sub_options value in two stages: one pass over the arguments fills
 * the fields, then checks on the finished result refuse combinations that contradict each other.
 * Because those checks come last, the order of the options does not matter to them. The first
 * mistake ends the parse with a text in `error` and no options, so half-filled values do not reach
 * the caller. The separate colour decision combines the parsed choice with what the caller knows
 * about its terminal and environment.
 */
#include "grpc_comm/vardex-sub/sub_options.hpp"

#include "grpc_comm/vardex-sub/syslog_message.hpp"
#include "grpc_comm/vardex-sub/topic_mask.hpp"

#include <charconv>
#include <string_view>

namespace data_comm {

const char* const sub_usage =
    "Usage: vardex-sub --topic MASK|NAME[,NAME...] [--json | --compact [--color=WHEN] |\n"
    "                  --syslog[=PATH] | --syslog-target TARGET [--facility NAME]] [--count N]\n"
    "Prints every line that the Vardex agent publishes on the given topics.\n"
    "  --topic    a decimal bit mask, or type names such as EXECCMD,CONNECTNET;\n"
    "             0 follows the agent's announcements of the subscribed topics\n"
    "  --json     one JSON object per line, with the field labels as keys\n"
    "  --compact  one short line per event, cut to the terminal's width: time received, event,\n"
    "             user, command[pid] and what matters for the event (path, address, command line)\n"
    "  --color=WHEN\n"
    "             colour --compact lines by kind: auto (on a terminal, unless NO_COLOR is set),\n"
    "             always or never\n"
    "  --count N  stop after N lines\n"
    "  --syslog[=PATH]\n"
    "             send each line, as --json prints it, as an RFC 5424 message to the local syslog\n"
    "             socket /dev/log or PATH, and reconnect by itself whenever the agent restarts\n"
    "  --syslog-target unix:PATH | tcp:HOST:PORT\n"
    "             the same, to the local datagram socket PATH or to a syslog daemon's TCP input\n"
    "             (messages framed by octet counting, RFC 6587)\n"
    "  --facility NAME\n"
    "             syslog facility of those messages (default authpriv)\n";

namespace {

// "unix:PATH" or "tcp:HOST:PORT" into `options`; false when it is neither.
bool parse_syslog_target(std::string_view target, sub_options& options)
{
    // The prefix is 5 characters long, so a bare "unix:" without a path fails here and below.
    if (target.starts_with("unix:") && target.size() > 5) {
        options.syslog_path = target.substr(5);
        return true;
    }
    if (!target.starts_with("tcp:"))
        return false;
    target.remove_prefix(4);
    // The last colon splits host from port because an IPv6 host has colons of its own: "[::1]:514"
    // gives host "[::1]" and port "514". A colon at position 0 would leave the host empty.
    const std::size_t colon = target.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    const std::string_view port = target.substr(colon + 1);
    const auto [end, failure] = std::from_chars(port.data(), port.data() + port.size(), options.syslog_tcp_port);
    // The whole text must be a number that fits the 16-bit field: "514x" stops before the end,
    // "70000" is out of range and an empty port has no digits. Port 0 is refused too, being no
    // port to connect to.
    if (failure != std::errc() || end != port.data() + port.size() || options.syslog_tcp_port == 0)
        return false;
    options.syslog_tcp_host = target.substr(0, colon);
    return true;
}

} // namespace

std::optional<sub_options> parse_sub_options(int argc, const char* const argv[], std::string& error)
{
    sub_options options;
    // The have_ flags record what was given, which the values cannot show: topic 0 is valid input
    // as well as the default, and so is facility 10.
    bool have_topic = false;
    bool have_facility = false;
    bool have_target = false;
    bool have_path = false;
    bool have_color = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool takes_value = arg == "--topic" || arg == "--count" || arg == "--facility" || arg == "--syslog-target";
        // This check covers the four options with a separate value, so each argv[++i] below stays
        // inside the array.
        if (takes_value && i + 1 >= argc) {
            error = std::string(arg) + " needs a value";
            return std::nullopt;
        }
        constexpr std::string_view syslog_with_path = "--syslog=";
        constexpr std::string_view color_with_value = "--color=";
        if (arg == "--json") {
            options.json = true;
        } else if (arg == "--compact") {
            options.compact = true;
        } else if (arg.starts_with(color_with_value)) {
            const std::string_view when = arg.substr(color_with_value.size());
            if (when == "auto")
                options.color = color_choice::automatic;
            else if (when == "always")
                options.color = color_choice::always;
            else if (when == "never")
                options.color = color_choice::never;
            else {
                error = "invalid colour choice: " + std::string(when) + " (auto, always or never)";
                return std::nullopt;
            }
            have_color = true;
        } else if (arg == "--syslog") {
            // The path stays as it is; when it is still empty, run_syslog_export falls back to its
            // default socket.
            options.syslog = true;
        } else if (arg.starts_with(syslog_with_path) && arg.size() > syslog_with_path.size()) {
            // An empty path does not get here: "--syslog=" alone ends up as an unknown argument.
            options.syslog = true;
            options.syslog_path = arg.substr(syslog_with_path.size());
            have_path = true;
        } else if (arg == "--syslog-target") {
            if (have_target || !parse_syslog_target(argv[++i], options)) {
                error = std::string("invalid syslog target: ") + argv[i];
                return std::nullopt;
            }
            // A target implies --syslog, so the combination checks below treat both alike.
            options.syslog = true;
            have_target = true;
        } else if (arg == "--facility") {
            const auto facility = syslog_facility(argv[++i]);
            if (!facility) {
                error = std::string("unknown syslog facility: ") + argv[i];
                return std::nullopt;
            }
            options.facility = *facility;
            have_facility = true;
        } else if (arg == "--topic") {
            const auto mask = parse_topic_mask(argv[++i]);
            if (!mask) {
                error = std::string("invalid topic: ") + argv[i];
                return std::nullopt;
            }
            options.topic = *mask;
            have_topic = true;
        } else if (arg == "--count") {
            const std::string_view value = argv[++i];
            // from_chars accepts no sign or leading space for an unsigned field, and the end check
            // refuses "10x". A count of 0 is refused because it stands for no limit inside
            // sub_options.
            const auto [end, failure] = std::from_chars(value.data(), value.data() + value.size(), options.count);
            if (failure != std::errc() || end != value.data() + value.size() || options.count == 0) {
                error = "invalid count: " + std::string(value);
                return std::nullopt;
            }
        } else {
            error = "unknown argument: " + std::string(arg);
            return std::nullopt;
        }
    }
    if (!have_topic) {
        error = "--topic is required";
        return std::nullopt;
    }
    if (options.syslog && options.json) {
        error = "--json and --syslog do not go together (syslog messages carry JSON already)";
        return std::nullopt;
    }
    if (options.compact && (options.json || options.syslog)) {
        error = "--compact goes with neither --json nor --syslog";
        return std::nullopt;
    }
    // Even --color=auto needs --compact, although it equals the default.
    if (have_color && !options.compact) {
        error = "--color needs --compact";
        return std::nullopt;
    }
    // Both name a destination; a plain --syslog beside --syslog-target is accepted since it names
    // none.
    if (have_target && have_path) {
        error = "--syslog=PATH and --syslog-target do not go together";
        return std::nullopt;
    }
    if (have_facility && !options.syslog) {
        error = "--facility needs --syslog";
        return std::nullopt;
    }
    return options;
}

bool use_color(color_choice choice, bool terminal, const char* no_color)
{
    // An explicit choice ignores both the terminal and NO_COLOR, so "always" colours output sent
    // to a pipe as well.
    if (choice != color_choice::automatic)
        return choice == color_choice::always;
    return terminal && (no_color == nullptr || *no_color == '\0');
}

} // namespace data_comm
