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
    const auto put_text = [&record](std::uint16_t id, const char* text, std::size_t width) {
        const vardex_text_head head{id, static_cast<std::uint16_t>(strnlen(text, width))};
        if (head.length == 0)
            return;
        const auto* head_bytes = reinterpret_cast<const char*>(&head);
        record.insert(record.end(), head_bytes, head_bytes + sizeof head);
        record.insert(record.end(), text, text + head.length);
    };
#define VARDEX_PUT_TEXT(id, member) put_text(id, event.member, sizeof event.member);
    VARDEX_RECORD_TEXTS(VARDEX_PUT_TEXT)
#undef VARDEX_PUT_TEXT
    return record;
}

} // namespace vardex::agent::pipeline
