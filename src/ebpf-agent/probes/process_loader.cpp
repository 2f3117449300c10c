/*
 * Supplies what run_loader needs for the process object: topic groups, texts and skeleton calls,
 * all static, plus the state that carries a stop request into the run. The tables are built at
 * program start, but the skeleton is opened only through the open callback.
 */
#include "ebpf-agent/probes/ebpf_loaders.hpp"
#include "ebpf_types.h"
#include "ebpf-agent/probes/probe_alternatives.hpp"
#include "ebpf-agent/probes/probe_loader.hpp"
#include "process_fentry.skel.h"

namespace {

loader_state process_state;

// The alternatives come from a function-local static, so this call is valid even during static
// initialization. Keep the groups above process_profile, which reads them.
const std::vector<probe_group> process_groups = {
    {CREATPROCESS, with_alternatives({"handle_exec", "handle_fork", "handle_bprm_check"}, process_object_alternatives())},
    {DESTROYPROCESS, with_alternatives({"handle_exit"}, process_object_alternatives())},
    {SETPROCESSATTR, with_alternatives({"handle_commit_creds"}, process_object_alternatives())},
    {GETPROCESSATTR, with_alternatives({"handle_getuid", "handle_getgid"}, process_object_alternatives())},
};

const loader_profile process_profile = {
    .label = "process",
    .open_failed = "Failed to open BPF skeleton\n",
    .load_failure_shows_error = false,
    .started = "StartProcessBPFProg\n",
    .params_failed = "Failed to allocate thread params in process ebpf\n",
    .monitor_failed = "Failed to create process monitor thread: %d\n",
    .received = "Process Received message: %s\n",
    .map_updated = "process update map ok\n",
    .groups = process_groups,
    .alternatives = process_object_alternatives(),
};

// Lambdas without captures convert to plain function pointers, so the typed skeleton travels as
// void* and each callback casts it back. The pid goes into rodata, which has to be written after
// open and before load, because libbpf freezes that map when loading.
const object_ops process_object = {
    .open = []() -> void* { return process_fentry_bpf__open(); },
    .skeleton = [](void* object) { return static_cast<process_fentry_bpf*>(object)->skeleton; },
    .set_own_pid = [](void* object, int pid) { static_cast<process_fentry_bpf*>(object)->rodata->vardex_pid = pid; },
    .destroy = [](void* object) { process_fentry_bpf__destroy(static_cast<process_fentry_bpf*>(object)); },
};

}  // namespace

int run_process_probes(ring_buffer_sample_fn sample_cb, int32_t ring_bytes, int32_t start_mask) {
  return run_loader(process_state, process_profile, process_object, sample_cb, ring_bytes, start_mask);
}

void stop_process_probes() { process_state.stop.store(1); }
