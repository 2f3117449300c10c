/*
 * Shares one parsed copy of the kernel's BTF through a weak pointer; the lock is held while
 * parsing, so callers arriving together get the same copy.
 */
#include "ebpf-agent/probes/kernel_btf.hpp"

#include <mutex>

namespace vardex::agent::probes {

std::shared_ptr<const btf> kernel_btf() {
  static std::mutex lock;
  static std::weak_ptr<const btf> current;
  const std::lock_guard guard(lock);
  std::shared_ptr<const btf> held = current.lock();
  if (held == nullptr) {
    btf* parsed = btf__load_vmlinux_btf();
    // A failure is not remembered, so the next call tries again.
    if (parsed == nullptr) return nullptr;
    held.reset(parsed, [](const btf* done) { btf__free(const_cast<btf*>(done)); });
    current = held;
  }
  return held;
}

}  // namespace vardex::agent::probes
