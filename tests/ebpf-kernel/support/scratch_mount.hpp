// A folder for the length of a test, optionally with its own small tmpfs.
#pragma once

#include <string>

namespace probe_test {

class scratch_dir {
 public:
  // Creates `path`; with tmpfs_bytes > 0 mounts a tmpfs of that size on it.
  explicit scratch_dir(std::string path, long tmpfs_bytes = 0);
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

}  // namespace probe_test
