#pragma once

// Layout of the security kernel module's shared ring buffer, as mapped through its
// device. The module's records use the layout of the kernel's BPF ring buffer.

#include <cstddef>
#include <cstdint>

namespace vardex::agent::kmod {

// The ring's data pages; the device maps them twice in a row so a record that
// wraps past the end reads contiguously.
inline constexpr std::size_t ring_pages = 1024;

inline constexpr std::uint32_t record_busy_bit = 1u << 31;
inline constexpr std::uint32_t record_discard_bit = 1u << 30;
inline constexpr std::uint32_t record_length_mask = (1u << 30) - 1;
inline constexpr std::uint64_t record_header_size = 8;

// Bytes from one record's start to the next: header plus payload, 8-byte aligned.
constexpr std::uint64_t record_span(std::uint32_t payload_length)
{
    return (payload_length + record_header_size + 7) & ~std::uint64_t{7};
}

// The module writes the producer position and each length word, the agent the
// consumer position; both sides publish with release and read with acquire so a
// payload is never read before its commit and never reused before it was read.
inline std::uint64_t load_acquire(const std::uint64_t* position)
{
    return __atomic_load_n(position, __ATOMIC_ACQUIRE);
}

inline std::uint32_t load_acquire(const std::uint32_t* length_word)
{
    return __atomic_load_n(length_word, __ATOMIC_ACQUIRE);
}

inline void store_release(std::uint64_t* position, std::uint64_t value)
{
    __atomic_store_n(position, value, __ATOMIC_RELEASE);
}

inline void store_release(std::uint32_t* length_word, std::uint32_t value)
{
    __atomic_store_n(length_word, value, __ATOMIC_RELEASE);
}

} // namespace vardex::agent::kmod
