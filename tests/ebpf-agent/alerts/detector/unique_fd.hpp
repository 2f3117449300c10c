/*
 * Move-only holder that closes its descriptor on destruction; -1 means it holds none.
 */
#pragma once

#include <unistd.h>

#include <utility>

// Owns one descriptor of the test process.
class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    unique_fd(unique_fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // Swaps, so the old descriptor is closed when other is destroyed.
    unique_fd& operator=(unique_fd&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~unique_fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_ = -1;
};
