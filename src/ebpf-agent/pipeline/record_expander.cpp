#include "ebpf-agent/pipeline/record_expander.hpp"

#include <cstring>

namespace vardex::agent::pipeline {

namespace {

struct entry_field {
    std::size_t offset;
    std::size_t width;
};

constexpr std::array<entry_field, VARDEX_RECORD_ENTRY_COUNT> entry_fields = [] {
    std::array<entry_field, VARDEX_RECORD_ENTRY_COUNT> fields{};
#define VARDEX_TEXT_FIELD(id, member) \
    fields[id] = {__builtin_offsetof(ebpf_event, member), sizeof(static_cast<ebpf_event*>(nullptr)->member)};
    VARDEX_RECORD_TEXTS(VARDEX_TEXT_FIELD)
#undef VARDEX_TEXT_FIELD
    fields[VARDEX_ENTRY_NET6] = {__builtin_offsetof(ebpf_event, net6), sizeof(vardex_net6)};
    return fields;
}();

char* event_bytes(ebpf_event& event)
{
    return reinterpret_cast<char*>(&event);
}

// A program's list (strings each with its NUL) as the line shows it: one space
// between strings; a list cut inside its last string ends there.
void join_program_list(char* field, std::size_t length)
{
    if (length == 0)
        return;
    const bool ended = field[length - 1] == '\0';
    // Eight bytes at a time without a branch per NUL: an environment holds dozens of them.
    // A byte's high bit in `nul` is set exactly when the byte is 0; it becomes 0x20 there.
    constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7fu, highs = 0x8080808080808080u;
    std::size_t i = 0;
    for (; i + sizeof(std::uint64_t) <= length; i += sizeof(std::uint64_t)) {
        std::uint64_t word;
        std::memcpy(&word, field + i, sizeof word);
        const std::uint64_t nul = ~(((word & low7) + low7) | word) & highs;
        word |= (nul >> 7) * ' ';
        std::memcpy(field + i, &word, sizeof word);
    }
    for (; i < length; ++i)
        if (field[i] == '\0')
            field[i] = ' ';
    if (ended)
        field[length - 1] = '\0';
}

} // namespace

record_expander::record_expander()
{
    std::memset(&event_, 0, sizeof event_);
}

void record_expander::clear_texts()
{
    for (std::size_t id = 0; id < written_.size(); ++id) {
        std::memset(event_bytes(event_) + entry_fields[id].offset, 0, written_[id]);
        written_[id] = 0;
    }
}

const ebpf_event* record_expander::expand(const void* data, std::size_t size)
{
    clear_texts();
    if (data == nullptr || size < VARDEX_RECORD_HEAD_SIZE)
        return nullptr;
    const auto* bytes = static_cast<const char*>(data);
    std::size_t at = 0;
#define VARDEX_TAKE_SPAN(first, last)                                                          \
    std::memcpy(event_bytes(event_) + __builtin_offsetof(ebpf_event, first), bytes + at, VARDEX_SPAN_SIZE(first, last)); \
    at += VARDEX_SPAN_SIZE(first, last);
    VARDEX_RECORD_SPANS(VARDEX_TAKE_SPAN)
#undef VARDEX_TAKE_SPAN
    while (at < size) {
        vardex_text_head head{};
        if (size - at < sizeof head)
            break;
        std::memcpy(&head, bytes + at, sizeof head);
        const std::size_t text = at + sizeof head;
        if (head.field >= entry_fields.size() || head.length > entry_fields[head.field].width ||
            head.length > size - text)
            break;
        const entry_field& field = entry_fields[head.field];
        // A field named twice keeps its last text and nothing of the first.
        std::memset(event_bytes(event_) + field.offset, 0, written_[head.field]);
        std::memcpy(event_bytes(event_) + field.offset, bytes + text, head.length);
        if (head.field == VARDEX_TEXT_ARGV || head.field == VARDEX_TEXT_ENVP)
            join_program_list(event_bytes(event_) + field.offset, head.length);
        written_[head.field] = head.length;
        at = text + head.length;
    }
    if (at == size)
        return &event_;
    clear_texts();
    return nullptr;
}

} // namespace vardex::agent::pipeline
