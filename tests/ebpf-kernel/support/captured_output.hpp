// Redirects one of the process's standard descriptors into a file for a while.
#pragma once

#include <string>

namespace probe_test {

class captured_output {
 public:
  explicit captured_output(int fd);  // 1 or 2
  ~captured_output();
  captured_output(const captured_output&) = delete;
  captured_output& operator=(const captured_output&) = delete;

  // Everything written so far.
  std::string text() const;

 private:
  int fd_;
  int saved_;
  int file_;
};

}  // namespace probe_test
