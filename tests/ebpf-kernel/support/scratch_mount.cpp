/*
 * Gives a test an empty folder, clearing the path before use and again on destruction.
 */
#include "scratch_mount.hpp"

#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>

namespace probe_test {

scratch_dir::scratch_dir(std::string path, long tmpfs_bytes) : path_(std::move(path)) {
  std::filesystem::remove_all(path_);
  mkdir(path_.c_str(), 0755);
  if (tmpfs_bytes > 0)
    mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, ("size=" + std::to_string(tmpfs_bytes)).c_str()) == 0;
}

scratch_dir::~scratch_dir() {
  // The tmpfs goes first, because a folder that is still a mount point cannot be removed.
  if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace probe_test
