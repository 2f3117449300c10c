/*
 * Writes records into a memory-mapped ring file the way a producer would, while a consumer may be
 * reading it. Space is reserved with a busy length word, the payload is filled in, and a last
 * store of the length word commits or discards the record. Positions only grow; masking them with
 * the ring size gives the offset, so producer minus consumer is the number of bytes in use. All
 * state lives in the file, so a record left busy by one process can be finished by another. The
 * file must be created before the constructor can open it.
 */
#include "tools/kmod_standin_device.hpp"

#include "ebpf-agent/kmod/kmod_ring_layout.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vardex::tools {

namespace {

using namespace vardex::agent::kmod;

// Record padding gets a visible filler, so a consumer reading past a payload shows it.
constexpr unsigned char padding_byte = '~';

std::size_t page_size()
{
    return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// With 4096-byte pages and 1024 ring pages this is 8192 + 8388608 = 8396800 bytes.
std::size_t file_size_for(std::size_t page)
{
    return 2 * page + 2 * ring_pages * page;
}

[[noreturn]] void throw_errno(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// The topic goes in as its raw in-memory bytes, so the text "ab" with its NUL gives 4 + 2 + 1 = 7
// bytes.
std::string record_payload(std::int32_t topic, std::string_view text, bool terminated)
{
    std::string payload(sizeof topic, '\0');
    std::memcpy(payload.data(), &topic, sizeof topic);
    payload.append(text);
    if (terminated)
        payload.push_back('\0');
    return payload;
}

// The length shares its 32-bit word with the busy and discard bits, so a length beyond the mask
// would set flags by accident.
std::uint32_t checked_length(std::size_t length)
{
    if (length > record_length_mask)
        throw std::length_error("record payload too long");
    return static_cast<std::uint32_t>(length);
}

} // namespace

void kmod_standin_device::create(const std::string& path)
{
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw_errno("cannot create " + path);
    // Truncating to zero first clears an earlier ring.
    const bool sized = ::ftruncate(fd, 0) == 0 && ::ftruncate(fd, static_cast<off_t>(file_size_for(page_size()))) == 0;
    // Saved at once, because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (!sized)
        throw std::system_error(err, std::generic_category(), "cannot size " + path);
}

kmod_standin_device::kmod_standin_device(const std::string& path)
{
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0)
        throw_errno("cannot open " + path);
    page_size_ = page_size();
    file_size_ = file_size_for(page_size_);
    struct stat info {};
    // The lock waits until another holder closes the file, and it stays held until the destructor
    // closes fd_.
    if (::flock(fd_, LOCK_EX) != 0 || ::fstat(fd_, &info) != 0) {
        const int err = errno;
        ::close(fd_);
        throw std::system_error(err, std::generic_category(), "cannot lock " + path);
    }
    // A shorter file could still be mapped, but touching pages past its end would raise SIGBUS.
    if (static_cast<std::size_t>(info.st_size) != file_size_) {
        ::close(fd_);
        throw std::runtime_error(path + " does not have the device's layout");
    }
    // MAP_SHARED makes the stores visible to the other processes that map the file.
    void* file = ::mmap(nullptr, file_size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (file == MAP_FAILED) {
        const int err = errno;
        ::close(fd_);
        throw std::system_error(err, std::generic_category(), "cannot map " + path);
    }
    file_ = static_cast<unsigned char*>(file);
    consumer_ = reinterpret_cast<std::uint64_t*>(file_);
    producer_ = reinterpret_cast<std::uint64_t*>(file_ + page_size_);
    data_ = file_ + 2 * page_size_;
    ring_size_ = ring_pages * page_size_;
}

kmod_standin_device::~kmod_standin_device()
{
    ::munmap(file_, file_size_);
    ::close(fd_);
}

std::uint64_t kmod_standin_device::consumer_position() const
{
    return load_acquire(consumer_);
}

std::uint64_t kmod_standin_device::producer_position() const
{
    return load_acquire(producer_);
}

void kmod_standin_device::append(std::int32_t topic, std::string_view text)
{
    append_payload(record_payload(topic, text, true));
}

// Unlike append_payload, this leaves the busy bit set, so a consumer has to wait at this record
// until commit or discard.
void kmod_standin_device::reserve(std::int32_t topic, std::string_view text)
{
    const std::string payload = record_payload(topic, text, true);
    const std::uint64_t position = reserve_space(checked_length(payload.size()));
    write_bytes(position + record_header_size, payload.data(), payload.size());
}

void kmod_standin_device::commit()
{
    const std::uint64_t position = oldest_busy_record();
    write_length_word(position, length_word_at(position) & ~record_busy_bit);
}

void kmod_standin_device::discard()
{
    // The length stays in the word next to the discard bit, so a reader can still step over the
    // record.
    const std::uint64_t position = oldest_busy_record();
    write_length_word(position, (length_word_at(position) & ~record_busy_bit) | record_discard_bit);
}

void kmod_standin_device::wrap()
{
    const std::uint64_t offset = producer_position() & (ring_size_ - 1);
    // The filler covers its own header too. At offset 0 of a 4194304-byte ring it is 4194296
    // bytes, of which 4194288 are payload; at 8 bytes before the end it is 0 and there is nothing
    // to do.
    const std::uint64_t filler = ring_size_ - record_header_size - offset;
    if (filler == 0)
        return;
    const std::uint64_t position = reserve_space(checked_length(filler - record_header_size));
    // One store clears the busy bit and sets the discard bit, so the filler is never seen as a
    // committed record.
    write_length_word(position, static_cast<std::uint32_t>(filler - record_header_size) | record_discard_bit);
}

void kmod_standin_device::append_payload(std::string_view payload)
{
    const std::uint32_t length = checked_length(payload.size());
    const std::uint64_t position = reserve_space(length);
    write_bytes(position + record_header_size, payload.data(), payload.size());
    // Must come after the payload: this release store drops the busy bit, and a reader that sees
    // it gone may read the bytes.
    write_length_word(position, length);
}

// Skips reserve_space, so the producer moves by one header whatever length the word claims, and
// the word's flag bits are stored as given.
void kmod_standin_device::append_length_word(std::uint32_t length_word)
{
    const std::uint64_t position = producer_position();
    if (ring_size_ - (position - consumer_position()) < record_header_size)
        throw std::runtime_error("ring full");
    write_length_word(position, length_word);
    store_release(producer_, position + record_header_size);
}

// Like the module's reserve: the busy header is in place before the producer
// position covers it.
std::uint64_t kmod_standin_device::reserve_space(std::uint32_t payload_length)
{
    const std::uint64_t position = producer_position();
    const std::uint64_t span = record_span(payload_length);
    // With the consumer at 8 and the producer at 24, 16 bytes are in use and the rest of the ring
    // is free. There is no waiting: a record that does not fit throws before anything is written.
    if (span > ring_size_ - (position - consumer_position()))
        throw std::runtime_error("ring full");
    write_length_word(position, payload_length | record_busy_bit);
    const std::uint64_t padding_start = position + record_header_size + payload_length;
    // Eight bytes is the most that can be filled here, so record_span must not round a record up
    // by more than that.
    const unsigned char padding[8] = {padding_byte, padding_byte, padding_byte, padding_byte,
                                      padding_byte, padding_byte, padding_byte, padding_byte};
    write_bytes(padding_start, padding, position + span - padding_start);
    store_release(producer_, position + span);
    return position;
}

// Splits at the ring's end: 10 bytes starting 4 before the end are written as 4 there and 6 at
// offset 0, each part in both copies. The mask needs a ring size that is a power of two.
void kmod_standin_device::write_bytes(std::uint64_t position, const void* bytes, std::size_t count)
{
    const auto* source = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        const std::uint64_t offset = position & (ring_size_ - 1);
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(count, ring_size_ - offset));
        std::memcpy(data_ + offset, source, chunk);
        std::memcpy(data_ + ring_size_ + offset, source, chunk);
        source += chunk;
        position += chunk;
        count -= chunk;
    }
}

void kmod_standin_device::write_length_word(std::uint64_t position, std::uint32_t word)
{
    const std::uint64_t offset = position & (ring_size_ - 1);
    // The second copy goes first, so whoever sees the new word in the first copy finds it in the
    // second as well.
    store_release(reinterpret_cast<std::uint32_t*>(data_ + ring_size_ + offset), word);
    store_release(reinterpret_cast<std::uint32_t*>(data_ + offset), word);
}

std::uint32_t kmod_standin_device::length_word_at(std::uint64_t position) const
{
    return load_acquire(reinterpret_cast<const std::uint32_t*>(data_ + (position & (ring_size_ - 1))));
}

// Walks from the consumer to the producer by the length in each word, passing committed and
// discarded records alike.
std::uint64_t kmod_standin_device::oldest_busy_record() const
{
    const std::uint64_t end = producer_position();
    for (std::uint64_t position = consumer_position(); position < end;) {
        const std::uint32_t word = length_word_at(position);
        if (word & record_busy_bit)
            return position;
        position += record_span(word & record_length_mask);
    }
    throw std::runtime_error("no busy record");
}

} // namespace vardex::tools
