// Hands the newest subscribed mask from the pub/sub service to a loader's monitor thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace vardex::agent::probes {

class mask_mailbox {
 public:
  // Keeps only the newest mask: the probes need the current state, not the history. Never blocks
  // for long, so the service may call it under its own lock.
  void post(int mask);
  // Waits for a mask not taken yet; nothing once closed.
  std::optional<int> take();
  void close();
  // Empty and open again, for the next run of the loader.
  void reopen();

 private:
  std::mutex lock_;
  std::condition_variable posted_;
  std::optional<int> pending_;
  bool closed_ = false;
};

}  // namespace vardex::agent::probes
