/*
 * Flattens an event into the byte layout that record_expander reads back: the fixed spans first,
 * then one headed entry for each non-empty text, and net6 last for IPv6 events. The span and text
 * lists come from shared macros, so the order here follows them.
 */
#include "ebpf-agent/pipeline/compact_record.hpp"

#include <cstdint>
#include <cstring>

namespace vardex::agent::pipeline {

std::vector<char> compact_record(const ebpf_event& event)
{
    const auto* bytes = reinterpret_cast<const char*>(&event);
    std::vector<char> record;
    record.reserve(VARDEX_RECORD_MAX_SIZE);
#define VARDEX_PUT_SPAN(first, last)                                              \
    record.insert(record.end(), bytes + __builtin_offsetof(ebpf_event, first),    \
                  bytes + __builtin_offsetof(ebpf_event, first) + VARDEX_SPAN_SIZE(first, last));
    VARDEX_RECORD_SPANS(VARDEX_PUT_SPAN)
#undef VARDEX_PUT_SPAN
    const auto put_entry = [&record](std::uint16_t id, const char* data, std::size_t length) {
        const vardex_text_head head{id, static_cast<std::uint16_t>(length)};
        // An empty field gets no entry at all; the expander leaves such a field zero. A text "sh"
        // yields the head, with length 2, followed by two bytes and no NUL.
        if (head.length == 0)
            return;
        const auto* head_bytes = reinterpret_cast<const char*>(&head);
        record.insert(record.end(), head_bytes, head_bytes + sizeof head);
        record.insert(record.end(), data, data + head.length);
    };
#define VARDEX_PUT_TEXT(id, member) put_entry(id, event.member, strnlen(event.member, sizeof event.member));
    VARDEX_RECORD_TEXTS(VARDEX_PUT_TEXT)
#undef VARDEX_PUT_TEXT
    if (event.net_info.ipv6)
        put_entry(VARDEX_ENTRY_NET6, reinterpret_cast<const char*>(&event.net6), sizeof event.net6);
    return record;
}

} // namespace vardex::agent::pipeline
