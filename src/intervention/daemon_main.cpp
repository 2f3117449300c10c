/*
 * Takes the daemon from its command line to an exit status, and each stage relies on the one
 * before it: options, configuration, start-up checks, metrics, log, then the run. Until the log is
 * open, a problem found here goes to stderr with the not_started line and ends in status 1; from
 * then on run_logged reports through the logger. A configuration dump leaves this path after the
 * checks, before metrics or log are touched.
 */
#include "daemon_main.hpp"

#include "command_line.hpp"
#include "config_dump.hpp"
#include "config_reader.hpp"
#include "error_text.hpp"
#include "metrics/metrics.hpp"
#include "run_intervention.hpp"
#include "startup_checks.hpp"

#include "libs/config/file_check.hpp"
#include "libs/logger.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

namespace vardex::intervention {

namespace {

constexpr const char* not_started = "vardex-intervention not started!\n";

// Empty after a failure, which has then been reported already. The file check comes first because
// the reader leaves owner and mode to its caller.
std::optional<intervention_config> load_config(const std::string& path)
{
    try {
        libs::config::check_config_file(path);
        return read_intervention_config(path);
    } catch (const std::exception& e) {
        std::cerr << "Can not parse configuration file '" << path << "': " << e.what() << '\n' << not_started;
        return std::nullopt;
    }
}

std::FILE* open_log(const command_line& options, const intervention_config& config)
{
    if (options.foreground)
        return stdout;
    // "a" keeps what earlier runs wrote, and "e" closes the descriptor on exec so that started
    // programs do not inherit the log.
    std::FILE* log = std::fopen(config.log_path.c_str(), "ae");
    if (log == nullptr)
        std::cerr << "Can not open " << config.log_path << ": " << error_text(errno) << '\n' << not_started;
    return log;
}

int run_logged(const intervention_config& config, bool unit_test)
{
    try {
        const run_outcome outcome = run_intervention(config, unit_test);
        libs::logger_shutdown();
        // A worker that failed must not look like a clean stop to the service manager.
        return outcome == run_outcome::stopped_by_signal ? 0 : 1;
    } catch (const std::exception& e) {
        VARDEX_LOG(libs::ERROR, "Exiting due to error: " << e.what());
    } catch (...) {
        VARDEX_LOG(libs::ERROR, "Exiting due to unknown exception");
    }
    libs::logger_shutdown();
    return 1;
}

} // namespace

int daemon_main(int argc, char** argv)
{
    command_line options;
    // The test is whether a status is present, not its value: a status of 0 ends the program here
    // too.
    if (const auto status = parse_command_line(argc, argv, options, std::cout, std::cerr))
        return *status;

    // Set before any file is created: a log that fopen creates with 0666 ends up as 0600.
    umask(077);
    const std::optional<intervention_config> config = load_config(options.config_path);
    if (!config)
        return 1;

    if (const auto refusal = find_start_refusal(*config)) {
        std::cerr << *refusal << '\n' << not_started;
        return 1;
    }
    // A dump never reaches open_log, so the log question is asked here; in the foreground the log
    // is stdout and there is nothing to ask.
    if (options.config_dump) {
        // The check of a file before it is put in place: it passes only what a start would.
        if (const auto refusal = options.foreground ? std::nullopt : find_log_refusal(config->log_path)) {
            std::cerr << *refusal << '\n' << not_started;
            return 1;
        }
        dump_config(std::cout, *config);
        std::cout.flush();
        std::cerr << not_started;
        return 0;
    }

    if (!options.metrics_address.empty()) {
        try {
            metrics::serve(options.metrics_address);
        } catch (const std::exception& e) {
            std::cerr << e.what() << '\n' << not_started;
            return 1;
        }
    }

    std::FILE* log = open_log(options, *config);
    if (log == nullptr)
        return 1;
    libs::logger_init(libs::level_from_verbosity(options.verbosity), !options.foreground, "vardex-intervention", log);
    VARDEX_LOG(libs::INFO, "vardex-intervention starting (" << program_version << ")...");

    const int status = run_logged(*config, options.unit_test);
    // run_logged has shut the logger down by now, so the file can be closed; stdout was not opened
    // here and stays open.
    if (log != stdout)
        std::fclose(log);
    return status;
}

} // namespace vardex::intervention
