/*
 * Describes the file events to the shared loader: a table pairing each topic with its BPF
 * programs, a profile of messages, and callbacks that work on the generated skeleton.
 * run_file_probes hands these to run_loader along with file_state. stop_file_probes reaches a
 * running loader through the stop flag in that same state.
 */
#include "ebpf_loaders.hpp"
#include "ebpf_types.h"
#include "file_fentry.skel.h"
#include "kernel_function.hpp"
#include "probe_loader.hpp"

namespace {

loader_state file_state;

const std::vector<probe_group> file_groups = {
    {CREATEFILE, {"fexit_vfs_mkdir", "fexit_do_symlinkat", "fexit_do_linkat", "fexit_do_mknodat"}},
    {DELFILE, {"fexit_vfs_unlink", "fexit_vfs_rmdir"}},
    {WRITEFILE, {"fexit_vfs_write"}},
    {READFILE, {"fexit_vfs_read"}},
    {SETFILEATTR,
     {"fentry_vfs_utimes", "fexit_vfs_utimes", "fentry_chown_common", "fexit_chown_common", "fentry_chmod_common",
      "fexit_chmod_common", "fexit__vfs_setxattr", "fexit_do_get_acl", "fexit_do_set_acl",
      "fentry__vfs_removexattr_locked", "fexit__vfs_removexattr_locked", "fentry_vfs_rename", "fexit_vfs_rename"}},
};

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
};

// The object reads the result of vfs_mkdir by its type, which changed in 6.15.
void* open_file_object() {
  file_fentry_bpf* object = file_fentry_bpf__open();
  // Read-only data can be set only between open and load, since libbpf freezes it at load; a
  // failed open skips the write and passes null on.
  if (object != nullptr) object->rodata->mkdir_returns_dentry = kernel_function_returns_pointer("vfs_mkdir");
  return object;
}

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

// Raises the flag and returns at once, without waiting for run_file_probes to come back.
void stop_file_probes() { file_state.stop.store(1); }
