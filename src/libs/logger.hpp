#pragma once

#include <cstdio>
#include <sstream>

namespace vardex::libs {

enum log_level : int {
    ERROR = 0,
    WARN = 1,
    INFO = 2,
    DEBUG = 3,
    DEBUG1 = 4,
    DEBUG2 = 5,
    DEBUG3 = 6,
    DEBUG4 = 7,
};

// Written once during start-up, before any thread runs; read without locking after.
struct logger_settings {
    int level = INFO;
    bool prefix = true;
    const char* program_name = "unset";
    std::FILE* output = nullptr; // nullptr means standard error
};

logger_settings& current_logger_settings();

inline bool log_enabled(int level) { return level <= current_logger_settings().level; }

// Starts a line: writes the prefix for `level` into `buffer` and returns it for the message.
std::ostream& log_begin(std::ostringstream& buffer, int level);

// Ends the line and hands it to the output stream in a single write, then flushes.
void log_end(std::ostringstream& buffer);

void logger_init(int level, bool prefix, const char* program_name, std::FILE* output);
void logger_shutdown();

log_level level_from_verbosity(unsigned count);

} // namespace vardex::libs

// Composes the message only when its level is enabled.
#define VARDEX_LOG(level, message)                                          \
    do {                                                                    \
        if (::vardex::libs::log_enabled(level)) {                           \
            std::ostringstream vardex_log_buffer_;                          \
            ::vardex::libs::log_begin(vardex_log_buffer_, level) << message; \
            ::vardex::libs::log_end(vardex_log_buffer_);                    \
        }                                                                   \
    } while (0)
