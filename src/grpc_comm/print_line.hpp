#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace data_comm {

// Writes `text` and a newline in one call, so lines of concurrent threads never interleave.
inline void print_line(std::FILE* stream, std::string_view text)
{
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

} // namespace data_comm
