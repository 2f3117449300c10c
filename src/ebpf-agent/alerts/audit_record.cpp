#include "ebpf-agent/alerts/audit_record.hpp"

#include "ebpf-agent/text/command_words.hpp"
#include "ebpf-agent/text/event_text.hpp"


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

// Drops the leading characters of `text` that `accept` takes.
template <class Accept>
void skip_while(std::string_view& text, Accept accept)
{
    while (!text.empty() && accept(text.front()))
        text.remove_prefix(1);
}

// scp, or python followed by digits, dots, digits (python3, python3.11, python2.7). Every
// execution asks, so it is matched by hand rather than by a regular expression.
bool is_audited_program(std::string_view name)
{
    if (name == "scp")
        return true;
    if (!name.starts_with("python"))
        return false;
    std::string_view rest = name.substr(6);
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    skip_while(rest, digit);
    skip_while(rest, [](char c) { return c == '.'; });
    skip_while(rest, digit);
    return rest.empty();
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
