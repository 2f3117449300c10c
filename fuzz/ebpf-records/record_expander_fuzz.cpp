// Feeds arbitrary bytes to the agent's expansion of ring records, one expander
// reused as the polling threads reuse theirs. What an accepted record expands to
// must survive compaction and expansion unchanged; nothing may be read past the input.
#include "ebpf-agent/pipeline/compact_record.hpp"
#include "ebpf-agent/pipeline/record_expander.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static vardex::agent::pipeline::record_expander expander;
    const ebpf_event* event = expander.expand(data, size);
    if (event == nullptr)
        return 0;
    // A text with a NUL inside comes back shorter; from then on the record is stable.
    const std::vector<char> once = vardex::agent::pipeline::compact_record(*event);
    vardex::agent::pipeline::record_expander check;
    const ebpf_event* back = check.expand(once.data(), once.size());
    if (back == nullptr || vardex::agent::pipeline::compact_record(*back) != once)
        std::abort();
    return 0;
}
