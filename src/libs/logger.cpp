/*
 * Writes log lines to one configurable stream. The logging macro checks the level, then
 * log_begin() puts the prefix into a buffer local to that call, the message follows, and log_end()
 * sends the finished line. All of them read the same settings object, which logger_init() fills.
 */
#include "logger.hpp"

#include <pthread.h>
#include <unistd.h>

#include <ctime>
#include <iomanip>

namespace vardex::libs {

logger_settings& current_logger_settings()
{
    // Created on first use, so logging works with the defaults even before logger_init().
    static logger_settings settings;
    return settings;
}

namespace {

std::FILE* output_stream()
{
    std::FILE* output = current_logger_settings().output;
    return output != nullptr ? output : stderr;
}

const char* level_tag(int level)
{
    // Indexed by log_level, so the order must match that enum.
    static const char* const tags[] = {"ERROR ", "WARN  ", "INFO  ", "DEBUG ",
                                       "DEBUG1", "DEBUG2", "DEBUG3", "DEBUG4"};
    return level >= 0 && level <= DEBUG4 ? tags[level] : "";
}

} // namespace

std::ostream& log_begin(std::ostringstream& buffer, int level)
{
    const logger_settings& settings = current_logger_settings();
    if (settings.prefix) {
        char stamp[32];
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        // strftime returns 0 when the text doesn't fit and leaves the array unspecified, so it is
        // emptied.
        if (std::strftime(stamp, sizeof stamp, "%c %Z", &local) == 0)
            stamp[0] = '\0';
        buffer << stamp << ' ' << std::setw(16) << settings.program_name << ' ' << std::setw(5) << getpid()
               << ' ';
    }
    // Depends on the configured level, not the message's: at DEBUG, error lines carry the thread
    // id too.
    if (settings.level > INFO)
        buffer << static_cast<unsigned long>(pthread_self()) << ' ';
    buffer << level_tag(level) << ": ";
    return buffer;
}

void log_end(std::ostringstream& buffer)
{
    buffer << '\n';
    const std::string line = buffer.str();
    std::FILE* output = output_stream();
    // One call per line keeps lines of different threads whole, and %s keeps percent signs in a
    // message literal.
    std::fprintf(output, "%s", line.c_str());
    std::fflush(output);
}

void logger_init(int level, bool prefix, const char* program_name, std::FILE* output)
{
    logger_settings& settings = current_logger_settings();
    settings.level = level;
    settings.prefix = prefix;
    // Only the pointer is kept, so the name must outlive all logging.
    settings.program_name = program_name;
    settings.output = output;
    VARDEX_LOG(DEBUG, "Logger initialized");
}

void logger_shutdown() { VARDEX_LOG(DEBUG, "Logger shutdown"); }

log_level level_from_verbosity(unsigned count)
{
    // The first step skips DEBUG, whose messages still appear because DEBUG1 is higher.
    switch (count) {
    case 0: return INFO;
    case 1: return DEBUG1;
    case 2: return DEBUG2;
    case 3: return DEBUG3;
    default: return DEBUG4;
    }
}

} // namespace vardex::libs
