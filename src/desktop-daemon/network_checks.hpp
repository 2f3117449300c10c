#pragma once

namespace vardex::desktop {

// Some interface other than loopback is valid, has a hardware address and is
// up and running. Loopback is excluded by its flag: Qt reports its hardware
// address as all zeros, not as empty.
bool has_network_interface();

// An HTTPS GET of the reachability address got an error-free answer within
// 2 s. The address is the setting VARDEX_REACHABILITY_URL of the service's
// environment, by default https://www.debian.org/. Runs a local event loop.
bool internet_reachable();

} // namespace vardex::desktop
