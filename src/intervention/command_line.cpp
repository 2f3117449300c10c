/*
 * Translates the program arguments into a command_line and decides whether the program goes on.
 * getopt_long delivers the options one by one, and whatever it leaves over is rejected afterwards.
 * Usage and version go to one stream, rejections to the other, both chosen by the caller.
 */
#include "command_line.hpp"

#include "config_reader.hpp"

#include <getopt.h>

namespace vardex::intervention {

namespace {

void print_usage(std::ostream& out)
{
    out << "usage:\n"
        << "  vardex-intervention [options]\n"
        << "    -v --verbose           print debug information (may be specified multiple times)\n"
        << "    -f --foreground        run in foreground\n"
        << "    -c --cfg-file PATH     specify configuration file (default: " << default_config_path() << ")\n"
        << "    -C --config-dump       print read configuration and exit\n"
        << "    -x --unit-test         precautions for unit tests (e.g. no timestamps)\n"
        << "    --metrics ADDR:PORT    serve Prometheus metrics at http://ADDR:PORT/metrics\n"
        << "    -V --version           print version and exit\n"
        << "    -h --help              this help overview\n";
}

// Lies above the range of a character, so it cannot collide with an option letter.
constexpr int metrics_option = 256;

// With a null flag pointer getopt_long returns the last field, so long and short forms meet in the
// same case. The row of zeros ends the table.
const option long_options[] = {
    {"verbose", no_argument, nullptr, 'v'},     {"foreground", no_argument, nullptr, 'f'},
    {"cfg-file", required_argument, nullptr, 'c'}, {"config-dump", no_argument, nullptr, 'C'},
    {"unit-test", no_argument, nullptr, 'x'},   {"version", no_argument, nullptr, 'V'},
    {"help", no_argument, nullptr, 'h'},        {"metrics", required_argument, nullptr, metrics_option},
    {nullptr, 0, nullptr, 0},
};

} // namespace

std::optional<int> parse_command_line(int argc, char** argv, command_line& options, std::ostream& out,
                                      std::ostream& err)
{
    // Set before parsing, so that -c replaces it; if -c is repeated, the last one wins.
    options.config_path = default_config_path();
    int option;
    while ((option = getopt_long(argc, argv, "vfc:CxVh", long_options, nullptr)) != -1) {
        // Version, help and a rejected option return at once, leaving later arguments unread and
        // options partly filled. "-vvf" gives verbosity 2 and foreground.
        switch (option) {
        case 'v': ++options.verbosity; break;
        case 'f': options.foreground = true; break;
        case 'c': options.config_path = optarg; break;
        case 'C': options.config_dump = true; break;
        case 'x': options.unit_test = true; break;
        case 'V': out << "vardex-intervention " << program_version << '\n'; return 0;
        case 'h': print_usage(out); return 0;
        case metrics_option: options.metrics_address = optarg; break;
        default: err << "vardex-intervention not started!\n"; return 1;
        }
    }
    // optind now stands at the first argument that is not an option; equal to argc means none is
    // left.
    if (optind < argc) {
        err << "non-option arguments:\n";
        for (int i = optind; i < argc; ++i)
            err << "    " << argv[i] << '\n';
        err << "vardex-intervention not started!\n";
        return 1;
    }
    return std::nullopt;
}

} // namespace vardex::intervention
