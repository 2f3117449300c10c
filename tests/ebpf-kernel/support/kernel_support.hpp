// Which programs of an object the running kernel accepts, for skipping with a reason.
#pragma once

#include <string>

namespace probe_test {

// Empty when the program can load here, else the adaptation's reason.
std::string unsupported_reason(const char* object, const char* program);

}  // namespace probe_test

#define SKIP_UNLESS_SUPPORTED(object, program)                                             \
  do {                                                                                     \
    const std::string reason = probe_test::unsupported_reason(object, program);            \
    if (!reason.empty()) GTEST_SKIP() << program << " cannot load on this kernel: " << reason; \
  } while (0)
