// Expands the compact records the probes write into the ring (ebpf_types.h)
// back into the ebpf_event the renderers read.
#pragma once

#include "ebpf_types.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vardex::agent::pipeline {

class record_expander {
public:
    record_expander();
    record_expander(const record_expander&) = delete;
    record_expander& operator=(const record_expander&) = delete;

    // The event the record describes, every field it does not carry zero; valid until
    // the next call. Null for a record that is cut short, names an unknown field or
    // carries an entry longer than its field.
    const ebpf_event* expand(const void* data, std::size_t size);

private:
    void clear_texts();

    ebpf_event event_;
    // Bytes of each entry's field that the last record wrote, so the next clears only those.
    std::array<std::uint16_t, VARDEX_RECORD_ENTRY_COUNT> written_{};
};

} // namespace vardex::agent::pipeline
