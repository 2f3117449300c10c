/*
 * Caches the relatives of one process and walks chains of pipes through them. The list is read on
 * first access and each link on first request, so checks sharing one object see the same snapshot.
 * follow_chain knows nothing about pipes itself; the decide callback interprets the value.
 */
#include "ebpf-agent/alerts/detector/relative_scan.hpp"

#include "ebpf-agent/alerts/detector/process_sets.hpp"

#include <stdexcept>

namespace vardex::agent::detector {

namespace {

std::size_t link_slot(int fd)
{
    switch (fd) {
    case 0:
        return 0;
    case 1:
        return 1;
    case 3:
        return 2;
    default:
        throw std::invalid_argument("relative_scan keeps descriptors 0, 1 and 3 only");
    }
}

} // namespace

std::vector<relative_scan::relative>& relative_scan::members()
{
    // An empty list is cached too, and the list does not grow afterwards, so references returned
    // by link stay valid while the scan lives.
    if (!members_) {
        members_.emplace();
        for (process_id pid : relatives(pid_))
            members_->push_back({pid, {}});
    }
    return *members_;
}

std::size_t relative_scan::size()
{
    return members().size();
}

process_id relative_scan::pid_at(std::size_t index)
{
    return members().at(index).pid;
}

const link_kind& relative_scan::link(std::size_t index, int fd)
{
    relative& member = members().at(index);
    auto& cached = member.links[link_slot(fd)];
    // An unreadable link is stored as an empty link_kind and not tried again.
    if (!cached)
        cached = classify_link(read_descriptor_link(member.pid, fd));
    return *cached;
}

bool relative_scan::follow_chain(std::uint64_t start,
                                 const std::function<chain_step(std::size_t, std::uint64_t)>& decide)
{
    // Local to the call, so one chain does not restrict the next.
    std::vector<bool> joined(size(), false);
    std::uint64_t current = start;
    for (std::size_t index = 0; index < joined.size();) {
        if (joined[index]) {
            ++index;
            continue;
        }
        chain_step step = decide(index, current);
        switch (step.kind) {
        case chain_step::fire:
            return true;
        case chain_step::stop:
            return false;
        case chain_step::follow:
            joined[index] = true;
            current = step.next;
            // The reader of the new pipe may come earlier in the list. If relative 1 reads 71 and
            // writes 82 while relative 0 reads 82, relative 0 is skipped at first and matches only
            // after the restart.
            index = 0;
            break;
        case chain_step::skip:
            ++index;
            break;
        }
    }
    return false;
}

} // namespace vardex::agent::detector
