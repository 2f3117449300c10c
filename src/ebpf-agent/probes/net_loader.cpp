/*
 * Describes the network object as data, namely its topic groups, printed texts and skeleton calls,
 * and passes these to run_loader together with one static state. The stop function touches just
 * that state, so another thread can call it during a run.
 */
#include "ebpf-agent/probes/ebpf_loaders.hpp"
#include "ebpf_types.h"
#include "net_fentry.skel.h"
#include "ebpf-agent/probes/probe_alternatives.hpp"
#include "ebpf-agent/probes/probe_loader.hpp"

namespace {

loader_state net_state;

// Must stay above net_profile, which reads it: both are set up during static initialization, in
// the order they are defined here.
const std::vector<probe_group> net_groups = {
    {ACCESSPORT, with_alternatives({"tcp_v4_rcv", "udp_rcv"}, net_object_alternatives())},
    {CONNECTNET, with_alternatives({"tcp_connect", "udp_sendmsg"}, net_object_alternatives())},
};

const loader_profile net_profile = {
    .label = "net",
    .open_failed = "Failed to open and load BPF skeleton\n",
    .load_failure_shows_error = true,
    .started = "StartNetBPFProg\n",
    .params_failed = "Failed to allocate thread params in net ebpf\n",
    .monitor_failed = "Failed to create monitor thread: %d\n",
    .received = "Net Received message: %s\n",
    .map_updated = "net update map ok\n",
    .groups = net_groups,
    .alternatives = net_object_alternatives(),
};

// The network object has no own-process filter, hence no pid to set.
const object_ops net_object = {
    .open = []() -> void* { return net_fentry_bpf__open(); },
    .skeleton = [](void* object) { return static_cast<net_fentry_bpf*>(object)->skeleton; },
    .set_own_pid = nullptr,
    .destroy = [](void* object) { net_fentry_bpf__destroy(static_cast<net_fentry_bpf*>(object)); },
};

}  // namespace

int run_net_probes(ring_buffer_sample_fn sample_cb, int32_t ring_bytes, int32_t start_mask) {
  return run_loader(net_state, net_profile, net_object, sample_cb, ring_bytes, start_mask);
}

// Raises the atomic flag and returns at once, without waiting for the run to end.
void stop_net_probes() { net_state.stop.store(1); }
