#pragma once

// A regular file laid out like the security kernel module's device, written the way
// the module writes its ring, so the agent can map and consume it unchanged.
// File pages: consumer page, producer page, then the 1024 data pages twice; every
// record byte is written to both copies, which gives the device's doubled mapping.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vardex::tools {

class kmod_standin_device {
public:
    // Creates (or resets) the file with empty ring and zero positions.
    static void create(const std::string& path);

    // Opens an existing file; holds an exclusive lock so producers take turns.
    explicit kmod_standin_device(const std::string& path);
    ~kmod_standin_device();
    kmod_standin_device(const kmod_standin_device&) = delete;
    kmod_standin_device& operator=(const kmod_standin_device&) = delete;

    std::uint64_t ring_size() const { return ring_size_; }
    std::uint64_t consumer_position() const;
    std::uint64_t producer_position() const;

    // A committed record: topic, text, NUL.
    void append(std::int32_t topic, std::string_view text);
    // The same record left busy, as while the module is still writing it.
    void reserve(std::int32_t topic, std::string_view text);
    // Commits or discards the oldest busy record; throws when there is none.
    void commit();
    void discard();
    // Fills up with a discarded record so that the next record starts 8 bytes
    // before the end of the ring and wraps around.
    void wrap();
    // A committed record with exactly these payload bytes (for malformed payloads).
    void append_payload(std::string_view payload);
    // A bare length word, with the producer moved past its header only, as a corrupt
    // producer might leave it.
    void append_length_word(std::uint32_t length_word);

private:
    std::uint64_t reserve_space(std::uint32_t payload_length);
    void write_bytes(std::uint64_t position, const void* bytes, std::size_t count);
    void write_length_word(std::uint64_t position, std::uint32_t word);
    std::uint64_t oldest_busy_record() const;
    std::uint32_t length_word_at(std::uint64_t position) const;

    int fd_ = -1;
    std::size_t page_size_ = 0;
    std::size_t file_size_ = 0;
    unsigned char* file_ = nullptr;
    std::uint64_t* consumer_ = nullptr;
    std::uint64_t* producer_ = nullptr;
    unsigned char* data_ = nullptr;
    std::uint64_t ring_size_ = 0;
};

} // namespace vardex::tools
