// A TEST-NET-1 address and an IPv6 documentation address put on lo for the
// lifetime of the object: local, but not loopback, so that traffic to and from
// them passes the network probes' loopback filters.
#pragma once

namespace probe_test {

inline constexpr const char* loopback_alias_ip = "192.0.2.1";
inline constexpr const char* loopback_alias_ipv6 = "2001:db8::1";

class loopback_alias {
 public:
  loopback_alias();
  ~loopback_alias();
  loopback_alias(const loopback_alias&) = delete;
  loopback_alias& operator=(const loopback_alias&) = delete;

  bool added() const { return added_; }
  // False where IPv6 is disabled.
  bool added_ipv6() const { return added_ipv6_; }

 private:
  bool added_ = false;
  bool added_ipv6_ = false;
};

}  // namespace probe_test
