/*
 * Runs posted jobs on threads started on demand; one mutex guards the deque, the thread list, the
 * running and waiting counts and the stop flag. A post is refused at once or queued, and workers
 * take jobs from the front and run them with the mutex released.
 */
#include "ebpf-agent/enrich/bounded_work_queue.hpp"

#include "libs/logger.hpp"

#include <exception>

namespace vardex::agent::enrich {

bounded_work_queue::bounded_work_queue(std::size_t capacity, unsigned workers)
    : capacity_(capacity), max_workers_(workers)
{
    workers_.reserve(workers);
}

bounded_work_queue::~bounded_work_queue()
{
    {
        // Set under the mutex, so a worker between testing its condition and falling asleep cannot
        // miss the wake-up.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    job_ready_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

bool bounded_work_queue::try_post(std::function<void()> job)
{
    {
        std::lock_guard lock(mutex_);
        if (jobs_.size() >= capacity_) {
            skipped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        jobs_.push_back(std::move(job));
        // The deque already holds the new job: with one worker waiting and two jobs queued,
        // another thread starts unless the limit is reached.
        if (waiting_workers_ < jobs_.size() && workers_.size() < max_workers_)
            workers_.emplace_back([this] { work(); });
    }
    job_ready_.notify_one();
    return true;
}

void bounded_work_queue::wait_idle()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return jobs_.empty() && running_ == 0; });
}

void bounded_work_queue::work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        ++waiting_workers_;
        job_ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        --waiting_workers_;
        // An empty deque here means stopping, so jobs still queued at destruction are run before
        // the workers exit.
        if (jobs_.empty())
            return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        ++running_;
        lock.unlock();
        // A failing job must not take its worker, and with it the queue, down.
        try {
            job();
        } catch (const std::exception& error) {
            VARDEX_LOG(vardex::libs::ERROR, "Background event work failed: " << error.what());
        }
        completed_.fetch_add(1, std::memory_order_relaxed);
        lock.lock();
        --running_;
        if (jobs_.empty() && running_ == 0)
            idle_.notify_all();
    }
}

} // namespace vardex::agent::enrich
