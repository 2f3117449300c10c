#include "outbound_shell_check.hpp"

namespace vardex::agent {

// Seam for the reverse-shell detector, which lands separately; until it is wired in,
// no connection is reported as a shell.
bool outbound_shell_detected(const ebpf_event&)
{
    return false;
}

} // namespace vardex::agent
