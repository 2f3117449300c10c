/*
 * A one-slot handoff under one mutex: post overwrites a mask not yet taken, take sleeps until a
 * mask or a close arrives, and reopen readies the slot for another run.
 */
#include "ebpf-agent/probes/mask_mailbox.hpp"

namespace vardex::agent::probes {

void mask_mailbox::post(int mask) {
  {
    std::lock_guard guard(lock_);
    pending_ = mask;
  }
  posted_.notify_one();
}

std::optional<int> mask_mailbox::take() {
  std::unique_lock guard(lock_);
  posted_.wait(guard, [this] { return closed_ || pending_.has_value(); });
  // Closing wins over a pending mask, which is then not delivered.
  if (closed_) return std::nullopt;
  return std::exchange(pending_, std::nullopt);
}

void mask_mailbox::close() {
  {
    std::lock_guard guard(lock_);
    closed_ = true;
  }
  posted_.notify_all();
}

void mask_mailbox::reopen() {
  std::lock_guard guard(lock_);
  closed_ = false;
  pending_.reset();
}

}  // namespace vardex::agent::probes
