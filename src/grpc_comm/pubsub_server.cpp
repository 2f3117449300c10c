/*
 * Holds the process's single service object and fixes where it listens; the address for clients is
 * derived from the same path function the server uses, so the two agree.
 */
#include "grpc_comm/pubsub_server.hpp"

#include "libs/paths.hpp"

namespace data_comm {

std::string server_socket_path()
{
    return vardex::libs::root_path("/var/run/vardex.sock");
}

std::string server_address()
{
    return "unix://" + server_socket_path();
}

PubSubServiceImpl& pubsub_service()
{
    static PubSubServiceImpl service;
    return service;
}

void run_pubsub_server()
{
    pubsub_service().serve(server_socket_path());
}

void stop_pubsub_server()
{
    pubsub_service().stop();
}

} // namespace data_comm
