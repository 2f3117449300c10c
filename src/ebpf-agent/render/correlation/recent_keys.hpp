/*
 * Defines two kinds of key for suppressing repeated records, one by process and one by file. Each
 * has a view form for look-ups and a slot form that owns its text, and recent_table converts
 * between them through assign() and view().
 */
#pragma once

#include "ebpf-kernel/ebpf_types.h"
#include "ebpf-agent/render/correlation/recent_table.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vardex::agent::render {

// Owns no text, so it must not outlive what it views. Equality compares the characters, not the
// pointers.
struct process_key {
    std::string_view event_name;
    std::string_view comm;
    std::uint32_t pid;
    std::uint32_t uid;
    std::uint32_t gid;
    bool operator==(const process_key&) const = default;
};

// User and command are not part of this key: records differing only there count as repeats.
struct file_key {
    std::string_view filename;
    std::string_view event_name;
    std::uint32_t pid;
    bool operator==(const file_key&) const = default;
};

std::size_t key_hash(const process_key& key);
std::size_t key_hash(const file_key& key);

process_key process_key_of(const ebpf_event& event);
file_key file_key_of(const ebpf_event& event);

class process_slot {
public:
    void assign(const process_key& key);
    // The views point into this slot and change with the next assign().
    process_key view() const { return {event_name_.view(), comm_.view(), pid_, uid_, gid_}; }

private:
    key_text<EVENT_TEXT_SIZE> event_name_;
    key_text<COMM_SIZE> comm_;
    std::uint32_t pid_;
    std::uint32_t uid_;
    std::uint32_t gid_;
};

class file_slot {
public:
    void assign(const file_key& key);
    file_key view() const { return {filename_.view(), event_name_.view(), pid_}; }

private:
    key_text<MAX_STRING_SIZE> filename_;
    key_text<EVENT_TEXT_SIZE> event_name_;
    std::uint32_t pid_;
};

using recent_process_table = recent_table<process_slot>;
using recent_file_table = recent_table<file_slot>;

} // namespace vardex::agent::render
