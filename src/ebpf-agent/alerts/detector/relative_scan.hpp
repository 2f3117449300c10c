#pragma once

#include "ebpf-agent/alerts/detector/descriptor_link.hpp"
#include "ebpf-agent/alerts/detector/proc_reader.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vardex::agent::detector {

// What one relative does with the value a chain has reached so far.
struct chain_step {
    enum kind_t { skip, follow, fire, stop } kind = skip;
    std::uint64_t next = 0; // the chain's new value after follow
};

// The relatives of one process with their descriptors 0, 1 and 3, each read
// from /proc once, and a walk that follows a chain of pipes through them.
class relative_scan {
public:
    explicit relative_scan(process_id pid) : pid_(pid) {}

    // The relatives are read on first use, so a check that never scans pays nothing.
    std::size_t size();
    process_id pid_at(std::size_t index);

    // Descriptor 0, 1 or 3 of the relative at index.
    const link_kind& link(std::size_t index, int fd);

    // Starts with start and asks decide about each relative in order. After a
    // follow the chain takes the new value and the walk restarts at the first
    // relative. A relative joins the chain at most once, so pipes that loop
    // among relatives cannot keep the walk going: it ends after at most one
    // pass per relative. True when decide answers fire.
    bool follow_chain(std::uint64_t start, const std::function<chain_step(std::size_t, std::uint64_t)>& decide);

private:
    struct relative {
        process_id pid;
        std::array<std::optional<link_kind>, 3> links;
    };

    std::vector<relative>& members();

    process_id pid_;
    std::optional<std::vector<relative>> members_;
};

} // namespace vardex::agent::detector
