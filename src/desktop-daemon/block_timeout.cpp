/*
 * Connects the block-time text functions to their file: each call reads the file whole, and
 * setting checks the value first, then replaces the file with the rewritten text.
 */
#include "block_timeout.hpp"

#include "block_time_text.hpp"
#include "file_replace.hpp"
#include "libs/paths.hpp"

namespace vardex::desktop {

namespace {

std::string block_time_path()
{
    return libs::root_path("/etc/vardex/interventions/.block_time");
}

} // namespace

int get_block_timeout(int& seconds)
{
    auto text = read_whole_file(block_time_path());
    if (!text)
        return -1;
    // The number may itself be -1 or -2 from the parser; the return value tells only whether the
    // file was read.
    seconds = read_timeout_seconds(*text);
    return 0;
}

int set_block_timeout(std::string_view value)
{
    if (!is_storable_timeout(value))
        return -1;
    const std::string path = block_time_path();
    auto text = read_whole_file(path);
    if (!text)
        return -1;
    return replace_file(path, set_timeout_lines(*text, value)) ? 0 : -1;
}

} // namespace vardex::desktop
