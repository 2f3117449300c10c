// Feeds arbitrary bytes through the tokenizer and parser, then the value conversions
// on every option found. Only the documented exception types may escape.
#include "libs/config/parse_exception.hpp"
#include "libs/config/parser.hpp"
#include "libs/config/values.hpp"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using namespace vardex::libs::config;

void convert_values(const config_group& group)
{
    for (const auto& [name, option] : group.options) {
        try {
            parse_duration(option.values);
        } catch (const std::out_of_range&) {
        }
    }
    for (const config_group& sub : group.subgroups)
        convert_values(sub);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
    try {
        config_tokenizer tokens(input);
        convert_values(parse_config(tokens));
    } catch (const parse_exception&) {
    }
    return 0;
}
