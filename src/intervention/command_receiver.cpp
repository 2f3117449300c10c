/*
 * Takes requests from a local datagram socket and passes them to the executor's queue.
 * receive_commands sets up the socket, reports whether that worked, and stays in receive_loop
 * until keep_running is cleared. Each datagram goes through queue_datagram, which either queues a
 * decoded command or counts a refusal, so a bad request does not end the thread. The stop marker
 * comes last.
 */
#include "command_receiver.hpp"

#include "datagram_decoder.hpp"
#include "error_text.hpp"
#include "libs/control_escape.hpp"
#include "request_refusal.hpp"
#include "intervention_metrics.hpp"

#include "libs/exceptions.hpp"
#include "libs/logger.hpp"

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <array>
#include <cstring>

namespace vardex::intervention {

namespace {

// One byte of sun_path is kept back for the terminating null.
constexpr std::size_t max_path_length = sizeof(sockaddr_un::sun_path) - 1;
// Members of this group may send requests; without it the socket stays root's alone.
constexpr const char* requester_group = "vardex";

// Owns the bound socket; closing removes the socket file again.
class command_socket {
public:
    // The destructor does not run for a constructor that throws, so each failure after the socket
    // is opened has to close the descriptor itself.
    explicit command_socket(const std::string& path) : path_(path)
    {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            throw libs::errno_exception("Can not create socket");
        // Without this limit recv would block for as long as no request comes, and receive_loop
        // could not notice that keep_running was cleared.
        const timeval one_second{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &one_second, sizeof one_second);

        if (path.size() > max_path_length) {
            close(fd_);
            throw libs::errno_exception("Bind address to long: " + std::to_string(path.size()) + "/" +
                                        std::to_string(max_path_length));
        }
        // bind refuses a path that already exists, such as a socket file left by an earlier run.
        remove_stale_file();
        bind_and_open_to_group();
    }

    command_socket(const command_socket&) = delete;
    command_socket& operator=(const command_socket&) = delete;

    ~command_socket()
    {
        std::remove(path_.c_str());
        close(fd_);
    }

    int fd() const { return fd_; }

private:
    void remove_stale_file()
    {
        // A path that cannot be examined is normally just absent, so it is passed over silently. A
        // failed removal is only logged here, as bind then fails and reports the error.
        struct stat status{};
        if (stat(path_.c_str(), &status) != 0)
            return;
        if (std::remove(path_.c_str()) == 0)
            VARDEX_LOG(libs::INFO, "File '" << path_ << "' successfully deleted.");
        else
            VARDEX_LOG(libs::ERROR, "File '" << path_ << "' deleting failed.");
    }

    void bind_and_open_to_group()
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_.c_str(), path_.size());
        // The length leaves out the terminating null, which the zeroed address supplies: a path of
        // 29 characters gives 2 + 29 = 31 on Linux.
        const auto length = static_cast<socklen_t>(sizeof address.sun_family + path_.size());
        if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) != 0)
            fail("Can not bind on '" + path_ + "'");
        // A uid of -1 leaves the owner as it is. If the group does not exist, the file keeps the
        // group it was created with.
        if (const group* requesters = getgrnam(requester_group);
            requesters != nullptr && chown(path_.c_str(), static_cast<uid_t>(-1), requesters->gr_gid) != 0)
            fail("Can not set the group of '" + path_ + "'");
        // Sending to the socket needs write permission on its file, which owner and group get and
        // others do not.
        if (chmod(path_.c_str(), 0770) != 0)
            fail("Can not chmod on '" + path_ + "'");
    }

    [[noreturn]] void fail(const std::string& message)
    {
        // The exception is built first because it reads errno, which remove and close may change.
        libs::errno_exception error(message);
        std::remove(path_.c_str());
        close(fd_);
        throw error;
    }

    std::string path_;
    int fd_ = -1;
};

// Counts every datagram as received, refused ones included. The size may be larger than what the
// buffer holds, so the length is checked before the contents are used.
void queue_datagram(libs::command_queue& queue, const char* buffer, std::size_t size)
{
    requests().received.Increment();
    if (size > max_datagram_text) {
        refuse_request(request_refusal::oversized, size);
        return;
    }
    // Checked before anything is decoded or logged, so that a refused flood costs one short line per datagram.
    const std::size_t cost = libs::queued_bytes(size);
    if (!queue.has_room(cost)) {
        refuse_request(request_refusal::queue_full, size);
        return;
    }
    if (size == max_datagram_text)
        VARDEX_LOG(libs::WARN, "[iw] Recv buffer to short: " << size << "/" << receive_buffer_size);
    VARDEX_LOG(libs::DEBUG, "[iw] Recvieved (" << size << " bytes)");

    // An exception from decoding becomes a refusal of this one datagram and does not reach
    // receive_loop.
    try {
        auto command = decode_datagram(buffer, size);
        if (!command) {
            refuse_request(request_refusal::undecodable, size,
                           size == 0 ? "empty datagram" : "no '#' between action name and argument");
            return;
        }
        VARDEX_LOG(libs::INFO, "[iw] len_name: " << command->name.size());
        VARDEX_LOG(libs::INFO, "[iw] icmd.name: " << libs::escape_for_log(command->name));
        VARDEX_LOG(libs::INFO, "[iw] icmd.argument: " << libs::escape_for_log(command->argument));
        // The room is checked again on the push, with the same cost, so a request can still be
        // refused after it was decoded. The length gauge rises only for commands that got in.
        if (queue.try_push(cost, std::move(*command), false))
            requests().queue_length.Increment();
        else
            refuse_request(request_refusal::queue_full, size);
    } catch (const std::exception& e) {
        refuse_request(request_refusal::undecodable, size, e.what());
    }
}

// The inner loop takes datagrams back to back. An empty datagram, a timeout or an error leaves it,
// and the outer loop then looks at keep_running.
void receive_loop(libs::command_queue& queue, int fd)
{
    std::array<char, receive_buffer_size> buffer;
    while (libs::keep_running.load()) {
        VARDEX_LOG(libs::DEBUG2, "[iw] waiting for connection...");
        for (;;) {
            // MSG_TRUNC: the result is the datagram's real length, so a longer one is seen as such, not cut.
            const ssize_t received = recv(fd, buffer.data(), buffer.size(), MSG_TRUNC);
            if (received > 0) {
                queue_datagram(queue, buffer.data(), static_cast<std::size_t>(received));
                continue; // a steady stream is drained before the flag is looked at again
            }
            // On a datagram socket 0 means an empty datagram, not a closed connection, so it is
            // counted and refused like other unusable requests.
            if (received == 0)
                queue_datagram(queue, buffer.data(), 0);
            else if (errno == EAGAIN || errno == EWOULDBLOCK)
                VARDEX_LOG(libs::DEBUG2, "[iw] Recv timeout");
            else if (errno == EINTR)
                VARDEX_LOG(libs::DEBUG, "[iw] Recv abort: " << error_text(errno));
            else
                VARDEX_LOG(libs::WARN, "[iw] Recv error: " << error_text(errno));
            break;
        }
    }
}

} // namespace

void receive_commands(libs::command_queue& queue, const std::string& socket_path, std::promise<bool>& socket_ready,
                      libs::thread_errors& errors)
{
    // A promise accepts one value only; a second set_value would throw. The flag records whether
    // the success was already told when an exception arrives later.
    bool ready_told = false;
    try {
        VARDEX_LOG(libs::DEBUG, "[iw] started.");
        VARDEX_LOG(libs::DEBUG, "[iw] initializating socket...");
        command_socket socket(socket_path);
        VARDEX_LOG(libs::DEBUG, "[iw] socket created");
        // Told only after bind, chown and chmod have succeeded, so whoever waits on the promise
        // can rely on the final permissions.
        socket_ready.set_value(true);
        ready_told = true;
        receive_loop(queue, socket.fd());
    } catch (...) {
        errors.push(std::current_exception());
    }
    if (!ready_told)
        socket_ready.set_value(false);
    // The socket lives inside the try block, so it is closed and its file removed by now, and this
    // thread queues no command after the marker.
    queue.push(libs::intervention_cmd{}, true);
    VARDEX_LOG(libs::DEBUG, "[iw] stopped.");
}

} // namespace vardex::intervention
