/*
 * Runs the numbered pattern checks with a 1 ms pause and reduces their answer to yes or no.
 */
#include "ebpf-agent/alerts/detector/outbound_connection.hpp"

#include "ebpf-agent/alerts/detector/reverse_shell_check.hpp"

#include <iostream>

namespace vardex::agent::detector {

bool outbound_connection::is_reverse_shell() const
{
    auto found = first_reverse_shell_case(*this, std::chrono::microseconds(1000));
    // Tests the optional, not the number: case 0 is a match too.
    if (!found)
        return false;
    std::cout << "Detected reverse shell (case " << *found << ") in pid " << pid << std::endl;
    return true;
}

} // namespace vardex::agent::detector
