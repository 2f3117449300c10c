/*
 * Builds look-up keys from an event, hashes them and copies them into table slots. Fresh keys and
 * stored ones go through the same key_hash, which a look-up relies on to find its match.
 */
#include "ebpf-agent/render/correlation/recent_keys.hpp"

#include "ebpf-agent/text/event_text.hpp"

#include <functional>

namespace vardex::agent::render {

using text::field_text;

// Mixes the same fields that operator== compares, so equal keys hash alike; a field added to one
// belongs in the other.
std::size_t key_hash(const process_key& key)
{
    std::size_t hash = std::hash<std::string_view>{}(key.event_name);
    hash = hash_mix(hash, std::hash<std::string_view>{}(key.comm));
    hash = hash_mix(hash, key.pid);
    hash = hash_mix(hash, key.uid);
    return hash_mix(hash, key.gid);
}

std::size_t key_hash(const file_key& key)
{
    std::size_t hash = std::hash<std::string_view>{}(key.filename);
    hash = hash_mix(hash, std::hash<std::string_view>{}(key.event_name));
    return hash_mix(hash, key.pid);
}

process_key process_key_of(const ebpf_event& event)
{
    return {field_text(event.event_name), field_text(event.comm), event.pid, event.uid, event.gid};
}

file_key file_key_of(const ebpf_event& event)
{
    return {field_text(event.finfo.filename), field_text(event.event_name), event.pid};
}

// The key only views its text; the slot copies it, cut to the slot's width, so it outlives the
// event.
void process_slot::assign(const process_key& key)
{
    event_name_.assign(key.event_name);
    comm_.assign(key.comm);
    pid_ = key.pid;
    uid_ = key.uid;
    gid_ = key.gid;
}

void file_slot::assign(const file_key& key)
{
    filename_.assign(key.filename);
    event_name_.assign(key.event_name);
    pid_ = key.pid;
}

} // namespace vardex::agent::render
