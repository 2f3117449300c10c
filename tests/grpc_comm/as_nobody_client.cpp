// A local user without rights, talking to the agent's socket: drops to nobody, then
//   publish TOPIC DATA      prints the status code of one Publish call
//   subscribe COUNT TOPIC   opens COUNT subscriptions, prints the first item of each (or
//                           "<status CODE>"), then "ready", and holds them until killed
//   unsubscribe NAME -      prints the status code and message of one UnSubscribe call
//   connect COUNT -         opens COUNT bare connections, prints "ready" and holds them
#include "grpc_comm/pubsub_server.hpp"

#include <grpcpp/grpcpp.h>

#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Debian's nobody and nogroup where there is no account database (the kernel-matrix guests).
constexpr uid_t fallback_uid = 65534;
constexpr gid_t fallback_gid = 65534;

bool become_nobody()
{
    const passwd* nobody = getpwnam("nobody");
    const uid_t uid = nobody != nullptr ? nobody->pw_uid : fallback_uid;
    const gid_t gid = nobody != nullptr ? nobody->pw_gid : fallback_gid;
    return setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0 && getuid() != 0;
}

struct held_subscription {
    grpc::ClientContext context;
    std::unique_ptr<grpc::ClientReader<data_comm::Message>> reader;
};

} // namespace

int hold_connections(int count)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = data_comm::server_socket_path();
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    for (int i = 0; i < count; ++i) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            std::printf("failed at %d\n", i);
            return 1;
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    pause();
    return 0;
}

int main(int argc, char** argv)
{
    // Room for the connection test's descriptors, raised while still root.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    if (argc != 4 || !become_nobody()) {
        std::fprintf(stderr, "usage: %s publish TOPIC DATA | subscribe COUNT TOPIC | unsubscribe NAME - | "
                             "connect COUNT - (as root)\n", argv[0]);
        return 2;
    }
    const std::string action = argv[1];
    if (action == "connect")
        return hold_connections(std::atoi(argv[2]));
    auto stub = data_comm::SubManager::NewStub(
        grpc::CreateChannel(data_comm::server_address(), grpc::InsecureChannelCredentials()));
    if (action == "publish") {
        data_comm::PublishRequest request;
        request.set_topic(std::atoi(argv[2]));
        request.set_data(argv[3]);
        grpc::ClientContext context;
        data_comm::Message reply;
        std::printf("%d\n", static_cast<int>(stub->Publish(&context, request, &reply).error_code()));
        return 0;
    }
    if (action == "unsubscribe") {
        data_comm::UnSubscribeRequest request;
        request.set_sub_name(argv[2]);
        grpc::ClientContext context;
        data_comm::Message reply;
        const grpc::Status status = stub->UnSubscribe(&context, request, &reply);
        std::printf("%d %s\n", static_cast<int>(status.error_code()),
                    status.ok() ? reply.text().c_str() : status.error_message().c_str());
        return 0;
    }
    std::vector<std::unique_ptr<held_subscription>> held;
    for (int i = 0; i < std::atoi(argv[2]); ++i) {
        auto sub = std::make_unique<held_subscription>();
        data_comm::SubscribeRequest request;
        request.set_topic(std::atoi(argv[3]));
        request.set_sub_name("nobody-" + std::to_string(i));
        sub->reader = stub->Subscribe(&sub->context, request);
        data_comm::Message first;
        if (sub->reader->Read(&first))
            std::printf("%s\n", first.text().c_str());
        else
            std::printf("<status %d>\n", static_cast<int>(sub->reader->Finish().error_code()));
        std::fflush(stdout);
        held.push_back(std::move(sub));
    }
    std::printf("ready\n");
    std::fflush(stdout);
    pause();
    return 0;
}
