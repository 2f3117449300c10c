/*
 * Implements the C subscription interface on top of the gRPC client. SecMsgSub stores each live
 * subscription in a process-wide table and returns an opaque key; the other two calls look that
 * key up. The table lock guards only the map, while each entry's read_lock serialises use of its
 * stream, and shared ownership keeps an entry alive for a reader after it has left the table.
 * Exceptions are caught in each entry point, so none crosses into C code.
 */
#include "grpc_comm/vardex_sub.h"

#include "grpc_comm/pubsub_client.hpp"
#include "grpc_comm/pubsub_server.hpp"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace {

using data_comm::MessageReader;
using data_comm::PubSubClient;

// Members are destroyed in reverse order, so the reader goes before the client it came from.
struct subscription_handle {
    PubSubClient client;
    std::unique_ptr<MessageReader> reader;
    // One gRPC stream admits one read at a time.
    std::mutex read_lock;

    // Covers a subscription dropped without a completed SecMsgUnSub, for example when storing it
    // in the table throws. After a normal unsubscribe the reader is null and nothing is left to
    // do.
    ~subscription_handle()
    {
        if (!reader)
            return;
        client.cancel_stream();
        client.finish_stream(*reader);
    }
};

// Entries are shared so that a blocking read holds its own handle, not the table: subscribing and
// unsubscribing elsewhere never wait for another handle's next message.
struct handle_table {
    std::shared_mutex lock;
    std::map<void*, std::shared_ptr<subscription_handle>> entries;
};

handle_table& handles()
{
    static handle_table table;
    return table;
}

// The handle is compared as a key and not dereferenced, so an unknown or already removed one gives
// null. The returned copy keeps the entry alive once the table lock is released.
std::shared_ptr<subscription_handle> find_handle(void* handle)
{
    handle_table& table = handles();
    std::shared_lock lock(table.lock);
    const auto it = table.entries.find(handle);
    return it == table.entries.end() ? nullptr : it->second;
}

constexpr unsigned int event_topic_bits = (1u << 28) - 1;

} // namespace

extern "C" void* SecMsgSub(unsigned int topic)
{
    try {
        if ((topic & ~event_topic_bits) != 0) {
            std::printf("lib SecMsgSub failed, topic:%d is error\n", static_cast<int>(topic));
            std::fflush(stdout);
            return nullptr;
        }
        auto entry = std::make_shared<subscription_handle>();
        entry->client.connect(grpc::CreateChannel(data_comm::server_address(), grpc::InsecureChannelCredentials()));
        entry->reader = entry->client.Subscribe(static_cast<int32_t>(topic));
        if (!entry->reader) {
            std::printf("lib SecMsgSub failed, get reader null\n");
            std::fflush(stdout);
            return nullptr;
        }
        // The reader's address serves as the key and is unique while the reader exists. It is
        // taken before entry is moved into the table.
        void* handle = entry->reader.get();
        handle_table& table = handles();
        std::unique_lock lock(table.lock);
        table.entries.emplace(handle, std::move(entry));
        return handle;
    } catch (...) {
        return nullptr;
    }
}

extern "C" void SecMsgReadFrom(void* handle, char* buffer, int32_t length)
{
    // Two bytes are the minimum: one character and its terminator.
    if (buffer == nullptr || length < 2) {
        std::printf("lib SecMsgReadFrom data or data_len error\n");
        std::fflush(stdout);
        return;
    }
    // Clearing before the handle checks means each early return below leaves an empty string. It
    // also supplies the terminator, since strncpy writes at most length - 1 bytes: 7 for a buffer
    // of 8.
    std::memset(buffer, 0, static_cast<std::size_t>(length));
    if (handle == nullptr)
        return;
    try {
        const std::shared_ptr<subscription_handle> entry = find_handle(handle);
        if (!entry)
            return;
        std::lock_guard read(entry->read_lock);
        // An unsubscribe may have finished the stream while this call waited for the lock.
        if (!entry->reader)
            return;
        const std::string text = entry->client.read_one(*entry->reader);
        if (text != "keepalive")
            std::strncpy(buffer, text.c_str(), static_cast<std::size_t>(length) - 1);
    } catch (...) {
        buffer[0] = '\0';
    }
}

extern "C" void SecMsgUnSub(void* handle)
{
    if (handle == nullptr)
        return;
    try {
        std::shared_ptr<subscription_handle> entry;
        {
            handle_table& table = handles();
            std::unique_lock lock(table.lock);
            const auto it = table.entries.find(handle);
            if (it == table.entries.end())
                return;
            // Taking the entry out under the lock lets one of several concurrent calls do the
            // teardown; the others find nothing. Erasing the key before the reader is freed also
            // matters because a new reader could get the same address, and its emplace would fail
            // on a key still present.
            entry = std::move(it->second);
            table.entries.erase(it);
        }
        entry->client.UnSubscribe();
        // The server ends the stream on UnSubscribe; cancelling as well frees a read that is
        // still waiting when the server cannot be reached.
        entry->client.cancel_stream();
        // Has to follow the cancel: a pending read holds this lock while it blocks, so locking
        // first would wait for the next message.
        std::lock_guard read(entry->read_lock);
        entry->client.finish_stream(*entry->reader);
        // Tells a reader queued on the lock, and the destructor, that the stream is finished.
        entry->reader.reset();
    } catch (...) {
    }
}
