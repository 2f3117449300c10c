#pragma once

#include "ebpf-agent/alerts/detector/proc_reader.hpp"

#include <optional>
#include <vector>

namespace vardex::agent::detector {

// Sets of processes read from the children files under /proc.

// Every process below pid, depth first: a child, its descendants, the next child.
std::vector<process_id> descendants(process_id pid);

// The descendants of pid's parent except pid itself: siblings and their
// descendants, and pid's own descendants. Empty when pid has no parent entry.
std::vector<process_id> relatives(process_id pid);

// The process reached by following first children down from pid.
std::optional<process_id> leaf_child(process_id pid);

} // namespace vardex::agent::detector
