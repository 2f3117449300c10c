/*
 * Keeps executable paths in a fixed table of 1024 slots, all behind one mutex. Storing overwrites
 * whatever the slot held, a lookup must match on pid, comm and age, and forgetting empties the
 * path, which lookups treat as no entry.
 */
#include "ebpf-agent/enrich/exe_cache.hpp"

#include <array>
#include <ctime>
#include <mutex>

namespace vardex::agent::enrich {

namespace {

constexpr std::size_t slots = 1024;
constexpr std::int64_t lifetime_ns = 1'000'000'000;

struct exe_entry {
    std::uint32_t pid = 0;
    std::int64_t stored_ns = 0;
    std::string comm;
    std::string exe;
};

struct exe_table {
    std::mutex lock;
    std::array<exe_entry, slots> entries;
};

exe_table& table()
{
    static exe_table cache;
    return cache;
}

// The coarse clock is read without a system call; its tick is far below the lifetime.
std::int64_t now_ns()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

exe_entry& slot_of(exe_table& cache, std::uint32_t pid)
{
    // Pids 5 and 1029 both map to slot 5 and evict each other, so callers that read or clear an
    // entry must compare its pid.
    return cache.entries[pid % slots];
}

} // namespace

std::optional<std::string> cached_exe(std::uint32_t pid, std::string_view comm)
{
    exe_table& cache = table();
    std::lock_guard guard(cache.lock);
    const exe_entry& entry = slot_of(cache, pid);
    // The empty-path test also covers a slot never filled, whose pid of 0 would otherwise match
    // pid 0.
    if (entry.pid != pid || entry.exe.empty() || entry.comm != comm || now_ns() - entry.stored_ns > lifetime_ns)
        return std::nullopt;
    return entry.exe;
}

void remember_exe(std::uint32_t pid, std::string_view comm, const std::string& exe)
{
    exe_table& cache = table();
    std::lock_guard guard(cache.lock);
    exe_entry& entry = slot_of(cache, pid);
    entry.pid = pid;
    entry.stored_ns = now_ns();
    entry.comm = comm;
    entry.exe = exe;
}

void forget_exe(std::uint32_t pid)
{
    exe_table& cache = table();
    std::lock_guard guard(cache.lock);
    exe_entry& entry = slot_of(cache, pid);
    // Another pid may have taken the slot since; its path must stay.
    if (entry.pid == pid)
        entry.exe.clear();
}

} // namespace vardex::agent::enrich
