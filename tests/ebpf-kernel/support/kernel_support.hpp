// Which programs of an object the running kernel accepts, for skipping with a reason.
#pragma once

#include <string>
#include <vector>

namespace probe_test {

// Empty when the program can load here, else the adaptation's reason.
std::string unsupported_reason(const char* object, const char* program);

// The programs that serve `program` here: itself, or the alternative the
// loader takes in its place; empty when neither loads.
std::vector<std::string> serving_programs(const char* object, const char* program);

}  // namespace probe_test

// Skips unless the program, or an alternative standing in for it, loads here.
#define SKIP_UNLESS_SUPPORTED(object, program)                                                     \
  do {                                                                                             \
    if (probe_test::serving_programs(object, program).empty())                                     \
      GTEST_SKIP() << program << " cannot load on this kernel, nor any alternative: "             \
                   << probe_test::unsupported_reason(object, program);                            \
  } while (0)
