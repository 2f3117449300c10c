/*
 * Gives the loopback interface an extra IPv4 and IPv6 address while the object lives. The IPv4
 * address sits on a labelled alias and the IPv6 address on lo itself. Each success is remembered
 * separately, so the destructor takes back only what was added here.
 */
#include "loopback_alias.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/ipv6.h>

#include <cstring>

namespace probe_test {
namespace {

constexpr const char* alias_name = "lo:vardex";

ifreq alias_request() {
  ifreq request = {};
  // At most IFNAMSIZ - 1 bytes are copied into the zeroed request, so the name keeps its NUL.
  std::strncpy(request.ifr_name, alias_name, IFNAMSIZ - 1);
  return request;
}

// SIOCSIFADDR adds, SIOCDIFADDR removes the IPv6 address on lo.
bool change_ipv6_alias(unsigned long request) {
  const int fd = socket(AF_INET6, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  in6_ifreq change = {};
  inet_pton(AF_INET6, loopback_alias_ipv6, &change.ifr6_addr);
  // A prefix of 128 bits covers this one address and no neighbours.
  change.ifr6_prefixlen = 128;
  change.ifr6_ifindex = static_cast<int>(if_nametoindex("lo"));
  // if_nametoindex gives 0 when there is no such interface, and the ioctl is then not tried.
  const bool done = change.ifr6_ifindex > 0 && ioctl(fd, request, &change) == 0;
  close(fd);
  return done;
}

}  // namespace

loopback_alias::loopback_alias() {
  added_ipv6_ = change_ipv6_alias(SIOCSIFADDR);
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq request = alias_request();
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, loopback_alias_ip, &address.sin_addr);
  std::memcpy(&request.ifr_addr, &address, sizeof(address));
  added_ = ioctl(fd, SIOCSIFADDR, &request) == 0;
  close(fd);
}

loopback_alias::~loopback_alias() {
  if (added_ipv6_) change_ipv6_alias(SIOCDIFADDR);
  if (!added_) return;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq request = alias_request();
  // The request's flags are still zero, so this clears IFF_UP for the alias.
  ioctl(fd, SIOCSIFFLAGS, &request);  // an alias taken down is deleted
  close(fd);
}

}  // namespace probe_test
