// A TEST-NET-1 address put on lo as an alias for the lifetime of the object:
// local, but not loopback, so that traffic to and from it passes the network
// probes' loopback filters.
#pragma once

namespace probe_test {

inline constexpr const char* loopback_alias_ip = "192.0.2.1";

class loopback_alias {
 public:
  loopback_alias();
  ~loopback_alias();
  loopback_alias(const loopback_alias&) = delete;
  loopback_alias& operator=(const loopback_alias&) = delete;

  bool added() const { return added_; }

 private:
  bool added_ = false;
};

}  // namespace probe_test
