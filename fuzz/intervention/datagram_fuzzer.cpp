// Feeds arbitrary datagrams to the decoder and checks what it promises about the result,
// and that the log form of name and argument can never hold a line break.
#include "intervention/datagram_decoder.hpp"
#include "intervention/log_escape.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

bool has_control_byte(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vardex::intervention;
    const auto* bytes = reinterpret_cast<const char*>(data);
    const auto command = decode_datagram(bytes, size);

    std::string_view text(bytes, size < max_datagram_text ? size : max_datagram_text);
    text = text.substr(0, text.find('\0'));
    require(command.has_value() == (text.find('#') != std::string_view::npos));
    if (!command)
        return 0;

    require(command->name.find('#') == std::string::npos);
    require(command->name.find('\0') == std::string::npos);
    require(command->argument.find('\0') == std::string::npos);
    require(command->name.size() + 1 + command->argument.size() == text.size());
    require(text.substr(0, command->name.size()) == command->name);
    require(text.substr(command->name.size() + 1) == command->argument);

    require(!has_control_byte(escape_for_log(command->name)));
    require(!has_control_byte(escape_for_log(command->argument)));
    return 0;
}
