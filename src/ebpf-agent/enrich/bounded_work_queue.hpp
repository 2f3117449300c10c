#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vardex::agent::enrich {

// Jobs run by up to `workers` threads, each started when a job finds every running one
// busy (an agent that never sees the work keeps no threads for it). The queue holds at
// most `capacity` jobs waiting; a job offered to a full queue is refused and counted,
// never waited for, so a ring thread that offers work cannot be held up by it.
class bounded_work_queue {
public:
    bounded_work_queue(std::size_t capacity, unsigned workers);
    ~bounded_work_queue();
    bounded_work_queue(const bounded_work_queue&) = delete;
    bounded_work_queue& operator=(const bounded_work_queue&) = delete;

    // False when the queue is full: the job is dropped and counted as skipped.
    bool try_post(std::function<void()> job);

    // Returns once no job is waiting or running.
    void wait_idle();

    std::size_t max_workers() const { return max_workers_; }
    std::size_t capacity() const { return capacity_; }
    std::uint64_t completed() const { return completed_.load(std::memory_order_relaxed); }
    std::uint64_t skipped() const { return skipped_.load(std::memory_order_relaxed); }

private:
    void work();

    const std::size_t capacity_;
    const std::size_t max_workers_;
    std::mutex mutex_;
    std::condition_variable job_ready_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    std::size_t running_ = 0;
    std::size_t waiting_workers_ = 0;
    bool stopping_ = false;
    std::atomic<std::uint64_t> completed_{0};
    std::atomic<std::uint64_t> skipped_{0};
    std::vector<std::thread> workers_;
};

} // namespace vardex::agent::enrich
