#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vardex::metrics::test {

// The body of GET http://127.0.0.1:port<path> (HTTP/1.0); nothing when there is no 200 answer.
std::optional<std::string> http_get(int port, const std::string& path);

// Runs `program` with `input` on its standard input; its exit status and combined output.
struct run_result {
    int status = -1;
    std::string output;
};
run_result run_with_input(const std::vector<std::string>& arguments, const std::string& input);

} // namespace vardex::metrics::test
