/*
 * Describes the file probes to the shared loader: which programs serve each topic bit, the texts
 * to print, and how to open, reach and destroy the skeleton. run_file_probes passes all of this to
 * run_loader together with file_state, whose stop flag stop_file_probes sets from another thread.
 * Facts about the running kernel are written into the object's read-only data between open and
 * load.
 */
#include "ebpf-agent/probes/ebpf_loaders.hpp"
#include "ebpf_types.h"
#include "file_fentry.skel.h"
#include "ebpf-agent/probes/kernel_function.hpp"
#include "ebpf-agent/probes/probe_alternatives.hpp"
#include "ebpf-agent/probes/probe_loader.hpp"

#include <time.h>

namespace {

loader_state file_state;

// CLOCK_TAI less CLOCK_REALTIME, whole seconds: the object reads the wall clock from the TAI clock.
long long tai_offset_ns() {
  timespec tai{}, real{};
  clock_gettime(CLOCK_TAI, &tai);
  clock_gettime(CLOCK_REALTIME, &real);
  const long long difference = (tai.tv_sec - real.tv_sec) * 1000000000LL + (tai.tv_nsec - real.tv_nsec);
  // Rounds to the nearest second, because the clocks are read one after the other. If they are 37
  // s apart and the second read comes 300 ns later, the difference is 36999999700; adding half a
  // second and truncating gives 37000000000. With no offset, -300 becomes 499999700 and truncates
  // to 0.
  return (difference + 500000000LL) / 1000000000LL * 1000000000LL;
}

const std::vector<probe_group> file_groups = {
    {CREATEFILE,
     with_alternatives({"fexit_vfs_mkdir", "fentry_do_symlinkat", "fexit_do_symlinkat", "fentry_do_linkat",
                        "fexit_do_linkat", "fentry_do_mknodat", "fexit_do_mknodat"},
                       file_object_alternatives())},
    {DELFILE, with_alternatives({"fexit_vfs_unlink", "fexit_vfs_rmdir"}, file_object_alternatives())},
    {WRITEFILE, with_alternatives({"fexit_vfs_write"}, file_object_alternatives())},
    {READFILE, with_alternatives({"fexit_vfs_read"}, file_object_alternatives())},
    {SETFILEATTR,
     with_alternatives({"fentry_vfs_utimes", "fexit_vfs_utimes", "fentry_chown_common", "fexit_chown_common",
                        "fentry_chmod_common", "fexit_chmod_common", "fexit__vfs_setxattr", "fexit_do_get_acl",
                        "fexit_do_set_acl", "fentry__vfs_removexattr_locked", "fexit__vfs_removexattr_locked",
                        "fentry_vfs_rename", "fexit_vfs_rename"},
                       file_object_alternatives())},
};

// Must stay below file_groups: groups is a span over that vector, and objects in one source file
// are initialised in order of definition.
const loader_profile file_profile = {
    .label = "file",
    .open_failed = "Failed to open BPF skeleton\n",
    .load_failure_shows_error = false,
    .started = "StartFileBPFProg\n",
    .params_failed = "Failed to allocate thread params in file ebpf\n",
    .monitor_failed = "Failed to create monitor thread: %d\n",
    .received = "File Received message: %s\n",
    .map_updated = "file update map ok\n",
    .groups = file_groups,
    .alternatives = file_object_alternatives(),
};

// The object reads the result of vfs_mkdir by its type, which changed in 6.15,
// tells ACL names apart where the kernel does, and stamps times given as "now"
// from the wall clock.
void* open_file_object() {
  // Only opened here, not loaded: rodata can be written until the load, after which the kernel
  // sees it as constant. A null object is passed on for the caller to handle.
  file_fentry_bpf* object = file_fentry_bpf__open();
  if (object != nullptr) {
    object->rodata->mkdir_returns_dentry = kernel_function_returns_pointer("vfs_mkdir");
    object->rodata->acl_calls_separate = kernel_function_exists("do_set_acl");
    object->rodata->tai_offset_ns = tai_offset_ns();
  }
  return object;
}

// The void pointers are the file_fentry_bpf that open_file_object returned. set_own_pid writes
// rodata, so it has to run before the load.
const object_ops file_object = {
    .open = open_file_object,
    .skeleton = [](void* object) { return static_cast<file_fentry_bpf*>(object)->skeleton; },
    .set_own_pid = [](void* object, int pid) { static_cast<file_fentry_bpf*>(object)->rodata->vardex_pid = pid; },
    .destroy = [](void* object) { file_fentry_bpf__destroy(static_cast<file_fentry_bpf*>(object)); },
};

}  // namespace

int run_file_probes(ring_buffer_sample_fn sample_cb, int32_t ring_bytes, int32_t start_mask) {
  return run_loader(file_state, file_profile, file_object, sample_cb, ring_bytes, start_mask);
}

// Only raises the flag and returns at once, without waiting for the loader to end.
void stop_file_probes() { file_state.stop.store(1); }
