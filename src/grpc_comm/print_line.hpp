#pragma once

#include "libs/control_escape.hpp"

#include <cstdio>
#include <string>
#include <string_view>

namespace data_comm {

// Writes `text` and a newline in one call, so lines of concurrent threads never interleave.
// Client names and peers' messages may hold any byte: control bytes are written as \xHH.
inline void print_line(std::FILE* stream, std::string_view text)
{
    std::string line = vardex::libs::escape_for_log(text);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

} // namespace data_comm
