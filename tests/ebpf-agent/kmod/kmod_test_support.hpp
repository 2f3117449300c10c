#pragma once

// A private VARDEX_ROOT holding the stand-in device, the stand-in tool run as a
// process, and a publisher that records what the channel publishes.

#include "ebpf-agent/kmod/kmod_record.hpp"

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kmod_test {

using publication = std::pair<std::int32_t, std::string>;

// Creates a temporary root, points VARDEX_ROOT at it and removes it again.
class temporary_root {
public:
    temporary_root();
    ~temporary_root();
    temporary_root(const temporary_root&) = delete;
    temporary_root& operator=(const temporary_root&) = delete;

    const std::string& path() const { return path_; }
    std::string device_path() const { return path_ + "/dev/Vardex"; }

private:
    std::string path_;
};

// Runs vardex-kmod-standin with these arguments; returns its exit status (-1 when it
// did not exit normally).
int run_standin(const std::vector<std::string>& args);

// Records what the channel publishes through it; safe to read while another thread polls.
class publication_recorder {
public:
    publication_recorder();
    publication_recorder(const publication_recorder&) = delete;
    publication_recorder& operator=(const publication_recorder&) = delete;

    // The publisher to hand to the channel, and its record handler's context.
    const vardex::agent::kmod::kmod_publisher& publisher() const { return publisher_; }
    void* context() { return &publisher_; }

    std::vector<publication> take();
    std::size_t count() const;

private:
    mutable std::mutex lock_;
    std::vector<publication> published_;
    vardex::agent::kmod::kmod_publisher publisher_;
};

} // namespace kmod_test
