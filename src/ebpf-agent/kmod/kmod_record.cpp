#include "ebpf-agent/kmod/kmod_record.hpp"

#include "ebpf-kernel/ebpf_types.h"
#include "libs/control_escape.hpp"

#include <cerrno>
#include <cstring>

namespace vardex::agent::kmod {

int handle_kmod_record(void* publisher, const void* payload, std::uint32_t length)
{
    if (payload == nullptr || length <= sizeof(std::int32_t))
        return -EINVAL;
    std::int32_t topic;
    std::memcpy(&topic, payload, sizeof topic);
    const char* text = static_cast<const char*>(payload) + sizeof topic;
    // A producer that leaves the text unterminated must not make us read past its record.
    const std::size_t text_length = ::strnlen(text, length - sizeof topic);
    const auto* publish = static_cast<const kmod_publisher*>(publisher);
    // The publish step drops these too; filtering here spares the copy.
    if ((static_cast<std::uint32_t>(topic) & TOPIC_MASK_ALL) == 0 || text_length == 0 || publish == nullptr || !*publish)
        return 0;
    // The module copies names from user space: one message stays exactly one line.
    std::string line(text, text_length);
    vardex::libs::escape_control_bytes(line);
    (*publish)(topic, line);
    return 0;
}

} // namespace vardex::agent::kmod
