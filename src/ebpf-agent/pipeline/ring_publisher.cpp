/*
 * Decouples a ring's thread from slow tails and sinks by means of a bounded queue and one
 * publishing thread. hand_off appends under the mutex, run swaps the whole queue out and publishes
 * it unlocked, and two running totals let wait_published know when its lines are through.
 */
#include "ebpf-agent/pipeline/ring_publisher.hpp"

#include "libs/logger.hpp"
#include "ebpf-agent/pipeline/event_pipeline.hpp"

#include <algorithm>
#include <exception>
#include <iterator>

namespace vardex::agent::pipeline {

ring_publisher::ring_publisher(event_pipeline& pipeline) : pipeline_(pipeline), thread_([this] { run(); }) {}

ring_publisher::~ring_publisher()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so the thread cannot miss it between testing its condition and
        // going to sleep.
        stopping_ = true;
    }
    queued_changed_.notify_one();
    thread_.join();
}

void ring_publisher::hand_off(std::vector<ring_line>& lines)
{
    if (lines.empty())
        return;
    {
        std::lock_guard lock(mutex_);
        // With 65530 lines queued and 10 arriving, room is 6: the first 6 are taken and the last 4
        // counted as dropped.
        const std::size_t room = queue_capacity - std::min(queue_capacity, queued_.size());
        const std::size_t taken = std::min(room, lines.size());
        queued_.insert(queued_.end(), std::make_move_iterator(lines.begin()),
                       std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(taken)));
        handed_ += taken;
        dropped_.fetch_add(lines.size() - taken, std::memory_order_relaxed);
    }
    lines.clear();
    queued_changed_.notify_one();
}

void ring_publisher::wait_published()
{
    std::unique_lock lock(mutex_);
    // Later hand-offs do not extend the wait, because the target is fixed here.
    const std::uint64_t target = handed_;
    published_changed_.wait(lock, [&] { return published_ >= target; });
}

void ring_publisher::publish(std::deque<ring_line>& lines)
{
    event_line_batch ready;
    ready.reserve(lines.size());
    for (ring_line& line : lines) {
        if (line.tail) {
            // Lines before this one need not wait for its read.
            pipeline_.publish(ready);
            // The sink may have moved the lines out, so the batch is emptied before reuse.
            ready.clear();
            libs::append_fields(line.line, line.tail->take());
        }
        ready.emplace_back(line.topic, std::move(line.line));
    }
    pipeline_.publish(ready);
}

void ring_publisher::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_changed_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
        // Stopping ends the loop only once the queue is empty, so lines already handed off still
        // go out.
        if (queued_.empty())
            return;
        std::deque<ring_line> lines;
        lines.swap(queued_);
        lock.unlock();
        try {
            publish(lines);
        } catch (const std::exception& error) {
            VARDEX_LOG(vardex::libs::ERROR, "Event lines dropped: " << error.what());
        }
        lock.lock();
        // Lines lost to an exception count too; otherwise wait_published would never reach its
        // target.
        published_ += lines.size();
        published_changed_.notify_all();
    }
}

} // namespace vardex::agent::pipeline
