#include "ebpf-agent/alerts/audit_record.hpp"

#include "ebpf-agent/text/command_words.hpp"
#include "ebpf-agent/text/event_text.hpp"

#include <regex>

namespace vardex::agent::alerts {

using text::append_decimal;
using text::split_words;

namespace {

std::string_view program_name(std::string_view argv)
{
    const std::string_view first = argv.substr(0, argv.find(' '));
    const auto slash = first.rfind('/');
    return slash == std::string_view::npos ? first : first.substr(slash + 1);
}

bool is_audited_program(std::string_view name)
{
    static const std::regex audit_program_pattern(R"(^((scp)|(python[0-9]*\.*[0-9]*))$)", std::regex::ECMAScript);
    return std::regex_match(name.begin(), name.end(), audit_program_pattern);
}

} // namespace

std::optional<std::string> audit_record(std::string_view argv)
{
    if (!is_audited_program(program_name(argv)))
        return std::nullopt;
    const auto words = split_words(argv);
    std::string record = "type=EXECVE msg=audit(1234567890.123:12345): argc=";
    append_decimal(record, words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        record += " a";
        append_decimal(record, i);
        record += "=\"";
        record += words[i];
        record += '"';
    }
    record += '\n';
    return record;
}

} // namespace vardex::agent::alerts
