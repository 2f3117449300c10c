/*
 * Points a descriptor at an unlinked temporary file while the object lives, then restores the old
 * target. stdio is flushed before each switch, so buffered text ends up on the side where it was
 * written.
 */
#include "captured_output.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace probe_test {

captured_output::captured_output(int fd) : fd_(fd) {
  std::fflush(nullptr);
  char path[] = "/tmp/vardex_probe_output_XXXXXX";
  file_ = mkstemp(path);
  unlink(path);
  saved_ = dup(fd_);
  dup2(file_, fd_);
}

captured_output::~captured_output() {
  std::fflush(nullptr);
  dup2(saved_, fd_);
  close(saved_);
  close(file_);
}

std::string captured_output::text() const {
  std::fflush(nullptr);
  std::string content;
  char buffer[4096];
  ssize_t got;
  // pread leaves alone the file offset that file_ shares with the redirected descriptor, so
  // reading midway does not move the place of the next write.
  for (off_t offset = 0; (got = pread(file_, buffer, sizeof(buffer), offset)) > 0; offset += got)
    content.append(buffer, static_cast<size_t>(got));
  return content;
}

}  // namespace probe_test
