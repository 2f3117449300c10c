// One eBPF object as the loader runs it: its skeleton behind plain function
// pointers, the label its lines are derived from, and the stand-ins of its
// trampoline programs.
#pragma once

#include "ebpf-agent/probes/kernel_adaptation.hpp"
#include "ebpf-agent/probes/mask_mailbox.hpp"

#include <bpf/libbpf.h>

#include <atomic>
#include <span>

namespace vardex::agent::probes {

// The typed skeleton of one object.
struct object_ops {
    void* (*open)();
    bpf_object_skeleton* (*skeleton)(void* object);
    void (*set_own_pid)(void* object, int pid); // null: the object has no own-process filter
    void (*destroy)(void* object);
};

// What one run of an object shares between its poll thread, its topic monitor and stop requests.
struct loader_state {
    std::atomic<int> stop{0};
    mask_mailbox masks;
    int last_mask = 0; // touched by the monitor thread only
};

struct probe_object {
    // "process": names the object in adaptation, loss and metrics lines; the
    // start, message and map lines are built from it ("StartProcessBPFProg").
    const char* label;
    object_ops ops;
    std::span<const program_alternatives> (*alternatives)() = nullptr; // stand-ins where a program cannot load
    loader_state* state = nullptr;
    // Texts that follow no pattern, kept as the objects always printed them.
    const char* open_failed = "Failed to open BPF skeleton\n";
    bool load_failure_shows_error = false; // "...: %d\n" with the load error, result = that error
    const char* monitor_failed = "Failed to create monitor thread: %d\n"; // one %d: the thread creation error
};

} // namespace vardex::agent::probes
