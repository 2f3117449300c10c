#include "ebpf-agent/kmod/kmod_ringbuf.hpp"

#include "ebpf-agent/kmod/kmod_ring_layout.hpp"
#include "libs/paths.hpp"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

namespace vardex::agent::kmod {

namespace {

// Bounds each readiness wait so the caller's stop flag is looked at even while the
// module stays silent.
constexpr int readiness_wait_ms = 100;

// A level-triggered device (and a regular file standing in for it) can report
// readiness while nothing is committed, e.g. when the next record is still busy;
// a short pause keeps the caller's loop from spinning on it.
constexpr timespec idle_pause{0, 2'000'000};

struct kmod_channel {
    pollfd device{-1, POLLIN, 0};
    std::size_t page_size = 0;
    void* consumer_page = nullptr;
    void* producer_area = nullptr;
    std::size_t producer_area_length = 0;
    const unsigned char* data = nullptr;
    std::uint64_t ring_size = 0;
    bool attached = false;
};

kmod_channel channel;

std::uint64_t* consumer_position()
{
    return static_cast<std::uint64_t*>(channel.consumer_page);
}

const std::uint64_t* producer_position()
{
    return static_cast<const std::uint64_t*>(channel.producer_area);
}

// Consumes committed records from the consumer position on. `progress` tells whether
// the consumer position moved.
int consume_committed(kmod_record_handler handler, void* context, bool& progress)
{
    const std::uint64_t ring = channel.ring_size;
    std::uint64_t* consumer = consumer_position();
    const std::uint64_t start = __atomic_load_n(consumer, __ATOMIC_RELAXED);
    std::uint64_t c = start;
    progress = false;
    // Records committed during the pass are taken too, but at most one ring's worth
    // per call, so a flooding module cannot hold the caller away from its stop flag.
    for (;;) {
        const std::uint64_t p = load_acquire(producer_position());
        if (c >= p)
            return 0;
        while (c < p) {
            if (c - start >= ring)
                return 0;
            const std::uint64_t offset = c & (ring - 1);
            const std::uint32_t word =
                load_acquire(reinterpret_cast<const std::uint32_t*>(channel.data + offset));
            if (word & record_busy_bit)
                return 0;
            const std::uint32_t length = word & record_length_mask;
            const std::uint64_t span = record_span(length);
            // The doubled mapping holds two rings; a longer record can only come from
            // a corrupt producer and would be read past the mapping.
            if (offset + span > 2 * ring) {
                std::printf("kmod record length %u at position %llu runs past the ring\n", length,
                            static_cast<unsigned long long>(c));
                std::fflush(stdout);
                return -EBADMSG;
            }
            c += span;
            if ((word & record_discard_bit) == 0) {
                const int result = handler(context, channel.data + offset + record_header_size, length);
                if (result < 0) {
                    store_release(consumer, c);
                    return result;
                }
            }
            store_release(consumer, c);
            progress = true;
        }
    }
}

void unmap(void*& area, std::size_t length)
{
    if (area != nullptr)
        ::munmap(area, length);
    area = nullptr;
}

} // namespace

int kmod_ringbuf_attach()
{
    if (channel.attached)
        return 0;
    const std::string path = vardex::libs::root_path("/dev/Vardex");
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::printf("%s open failed, errno:%d\n", path.c_str(), errno);
        std::fflush(stdout);
        return -1;
    }
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* consumer = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (consumer == MAP_FAILED) {
        const int err = errno;
        std::printf("failed to map consumer_pos err:%d\n", err);
        std::fflush(stdout);
        ::close(fd);
        return err;
    }
    const std::size_t producer_length = page + 2 * ring_pages * page;
    void* producer = ::mmap(nullptr, producer_length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(page));
    if (producer == MAP_FAILED) {
        const int err = errno;
        std::printf("failed to map producer_pos err:%d\n", err);
        std::fflush(stdout);
        ::munmap(consumer, page);
        ::close(fd);
        return err;
    }
    channel.device = {fd, POLLIN, 0};
    channel.page_size = page;
    channel.consumer_page = consumer;
    channel.producer_area = producer;
    channel.producer_area_length = producer_length;
    channel.data = static_cast<const unsigned char*>(producer) + page;
    channel.ring_size = ring_pages * page;
    channel.attached = true;
    return 0;
}

int kmod_ringbuf_poll(kmod_record_handler handler, void* context)
{
    if (!channel.attached) {
        std::printf("poll err:%d\n", EBADF);
        std::fflush(stdout);
        return -1;
    }
    const int ready = ::poll(&channel.device, 1, readiness_wait_ms);
    if (ready < 0) {
        // An interrupting signal is no failure of the device: report nothing consumed.
        if (errno == EINTR)
            return 0;
        std::printf("poll err:%d\n", errno);
        std::fflush(stdout);
        return -1;
    }
    if (ready == 0)
        return 0;
    if ((channel.device.revents & POLLIN) == 0) {
        std::printf("poll failed, r:%d\n", ready);
        std::fflush(stdout);
        return -1;
    }
    bool progress = false;
    const int result = consume_committed(handler, context, progress);
    if (result == 0 && !progress)
        ::nanosleep(&idle_pause, nullptr);
    return result;
}

void kmod_ringbuf_detach()
{
    if (!channel.attached)
        return;
    ::close(channel.device.fd);
    channel.device.fd = -1;
    unmap(channel.consumer_page, channel.page_size);
    unmap(channel.producer_area, channel.producer_area_length);
    channel.data = nullptr;
    channel.attached = false;
}

} // namespace vardex::agent::kmod
