/*
 * Gives the metrics tests a small HTTP client and a way to run a command on given input. http_get
 * sends one request over a loopback socket, reads until the server closes and returns the body of
 * a 200 answer. run_with_input passes input and output through temporary files instead of pipes,
 * so a child that writes a lot cannot block against a parent that is still writing.
 */
#include "http_get.hpp"

#include "loopback_port.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace vardex::metrics::test {

std::optional<std::string> http_get(int port, const std::string& path)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The limit of 10 seconds applies to each recv, not to the whole answer. When it runs out,
    // recv returns -1, the loop ends and whatever has arrived is judged.
    const timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const sockaddr_in address = vardex::test::loopback_address(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return std::nullopt;
    }
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the server into an error return instead of a
    // SIGPIPE that would end the test process.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        close(fd);
        return std::nullopt;
    }
    std::string answer;
    char buffer[8192];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    // In "HTTP/1.1 200 OK" the version and the space fill positions 0 to 8, so the status code
    // starts at 9. The first empty line ends the headers, and the body begins four characters
    // after its match.
    const std::size_t body = answer.find("\r\n\r\n");
    if (!answer.starts_with("HTTP/1.") || answer.compare(9, 3, "200") != 0 || body == std::string::npos)
        return std::nullopt;
    return answer.substr(body + 4);
}

run_result run_with_input(const std::vector<std::string>& arguments, const std::string& input)
{
    char input_path[] = "/tmp/vardex-metrics-in-XXXXXX";
    char output_path[] = "/tmp/vardex-metrics-out-XXXXXX";
    const int in = mkstemp(input_path);
    const int out = mkstemp(output_path);
    run_result result;
    if (in < 0 || out < 0 || write(in, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        return result;
    // The child inherits the file offset, which the write left at the end; without the rewind it
    // would read no input.
    lseek(in, 0, SEEK_SET);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, out, 2);
    // The pointers refer to the caller's strings, which stay alive until the child has been
    // spawned and waited for.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The program is looked up in PATH. If it cannot be spawned, the status stays -1, which no
    // exit code can equal.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in);
    close(out);
    std::ifstream text(output_path);
    std::stringstream all;
    all << text.rdbuf();
    result.output = all.str();
    unlink(input_path);
    unlink(output_path);
    return result;
}

} // namespace vardex::metrics::test
