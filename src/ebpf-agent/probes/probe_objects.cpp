#include "ebpf-agent/probes/probe_objects.hpp"

#include "ebpf-agent/probes/kernel_function.hpp"
#include "ebpf-agent/probes/probe_alternatives.hpp"

#include "file_fentry.skel.h"
#include "net_fentry.skel.h"
#include "process_fentry.skel.h"
#include "program_fentry.skel.h"

#include <time.h>

namespace vardex::agent::probes {

namespace {

loader_state process_state;
loader_state program_state;
loader_state file_state;
loader_state net_state;

// The skeleton calls of one generated type; objects with an own-process filter add with_own_pid.
template <typename Skeleton, Skeleton* (*open_skeleton)(), void (*destroy_skeleton)(Skeleton*)>
constexpr object_ops skeleton_ops()
{
    return {
        .open = []() -> void* { return open_skeleton(); },
        .skeleton = [](void* object) { return static_cast<Skeleton*>(object)->skeleton; },
        .set_own_pid = nullptr,
        .destroy = [](void* object) { destroy_skeleton(static_cast<Skeleton*>(object)); },
    };
}

template <typename Skeleton>
constexpr object_ops with_own_pid(object_ops ops)
{
    ops.set_own_pid = [](void* object, int pid) { static_cast<Skeleton*>(object)->rodata->vardex_pid = pid; };
    return ops;
}

// CLOCK_TAI less CLOCK_REALTIME, whole seconds: the object reads the wall clock from the TAI clock.
long long tai_offset_ns()
{
    timespec tai{}, real{};
    clock_gettime(CLOCK_TAI, &tai);
    clock_gettime(CLOCK_REALTIME, &real);
    const long long difference = (tai.tv_sec - real.tv_sec) * 1000000000LL + (tai.tv_nsec - real.tv_nsec);
    return (difference + 500000000LL) / 1000000000LL * 1000000000LL;
}

// The file object reads the result of vfs_mkdir by its type, which changed in
// 6.15, tells ACL names apart where the kernel does, and stamps times given as
// "now" from the wall clock.
void* open_file_object()
{
    file_fentry_bpf* object = file_fentry_bpf__open();
    if (object != nullptr) {
        object->rodata->mkdir_returns_dentry = kernel_function_returns_pointer("vfs_mkdir");
        object->rodata->acl_calls_separate = kernel_function_exists("do_set_acl");
        object->rodata->tai_offset_ns = tai_offset_ns();
    }
    return object;
}

constexpr object_ops file_ops = [] {
    object_ops ops =
        with_own_pid<file_fentry_bpf>(skeleton_ops<file_fentry_bpf, file_fentry_bpf__open, file_fentry_bpf__destroy>());
    ops.open = open_file_object;
    return ops;
}();

} // namespace

const probe_object process_probes = {
    .label = "process",
    .ops = with_own_pid<process_fentry_bpf>(
        skeleton_ops<process_fentry_bpf, process_fentry_bpf__open, process_fentry_bpf__destroy>()),
    .alternatives = process_object_alternatives,
    .state = &process_state,
    .monitor_failed = "Failed to create process monitor thread: %d\n",
};

const probe_object program_probes = {
    .label = "program",
    .ops = with_own_pid<program_fentry_bpf>(
        skeleton_ops<program_fentry_bpf, program_fentry_bpf__open, program_fentry_bpf__destroy>()),
    .alternatives = program_object_alternatives,
    .state = &program_state,
};

const probe_object file_probes = {
    .label = "file",
    .ops = file_ops,
    .alternatives = file_object_alternatives,
    .state = &file_state,
};

const probe_object net_probes = {
    .label = "net",
    // No own-process filter: the agent's own traffic is reported too.
    .ops = skeleton_ops<net_fentry_bpf, net_fentry_bpf__open, net_fentry_bpf__destroy>(),
    .alternatives = net_object_alternatives,
    .state = &net_state,
    .open_failed = "Failed to open and load BPF skeleton\n",
    .load_failure_shows_error = true,
};

} // namespace vardex::agent::probes
