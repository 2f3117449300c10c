/*
 * Binds the program object to the shared run_loader: which programs serve each topic, which texts
 * are printed and how the skeleton is opened, given the agent's pid and destroyed. A run and its
 * stop function meet only in program_state, whose flag is atomic.
 */
#include "ebpf-agent/probes/ebpf_loaders.hpp"
#include "ebpf_types.h"
#include "ebpf-agent/probes/probe_alternatives.hpp"
#include "ebpf-agent/probes/probe_loader.hpp"
#include "program_fentry.skel.h"

namespace {

loader_state program_state;

const std::vector<probe_group> program_groups = {
    {EXECCMD, {"handle_execve_cmd"}},
    {CREATEPIPE, with_alternatives({"handle_dopipe2"}, program_object_alternatives())},
    {CALLAPI, with_alternatives({"handle_ptrace_attach"}, program_object_alternatives())},
};

const loader_profile program_profile = {
    .label = "program",
    .open_failed = "Failed to open BPF skeleton\n",
    .load_failure_shows_error = false,
    .started = "StartProgramBPFProg\n",
    .params_failed = "Failed to allocate thread params in program ebpf\n",
    .monitor_failed = "Failed to create monitor thread: %d\n",
    .received = "Program Received message: %s\n",
    .map_updated = "program update map ok\n",
    .groups = program_groups,
    .alternatives = program_object_alternatives(),
};

// Each callback must receive the pointer that open returned, since the casts from void* are
// unchecked.
const object_ops program_object = {
    .open = []() -> void* { return program_fentry_bpf__open(); },
    .skeleton = [](void* object) { return static_cast<program_fentry_bpf*>(object)->skeleton; },
    .set_own_pid = [](void* object, int pid) { static_cast<program_fentry_bpf*>(object)->rodata->vardex_pid = pid; },
    .destroy = [](void* object) { program_fentry_bpf__destroy(static_cast<program_fentry_bpf*>(object)); },
};

}  // namespace

int run_program_probes(ring_buffer_sample_fn sample_cb, int32_t ring_bytes, int32_t start_mask) {
  return run_loader(program_state, program_profile, program_object, sample_cb, ring_bytes, start_mask);
}

// Only requests the stop; a caller that needs the run finished has to wait for run_program_probes
// to return.
void stop_program_probes() { program_state.stop.store(1); }
