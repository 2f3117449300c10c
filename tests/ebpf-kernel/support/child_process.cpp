/*
 * Forks children that do the traced work, replaces a child's program through execve, and mounts
 * tracefs where it is missing.
 */
#include "child_process.hpp"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace probe_test {

child_result run_child(const std::function<int()>& body) {
  const pid_t pid = fork();
  // _exit skips the exit handlers and stdio buffers inherited from the test process, which would
  // otherwise run or be written a second time.
  if (pid == 0) _exit(body());
  int status = -1;
  waitpid(pid, &status, 0);
  return {pid, status};
}

pid_t start_sleeping_child() {
  const pid_t pid = fork();
  if (pid == 0) {
    // pause returns after a handled signal, hence the loop. The caller has to kill and reap this
    // child.
    for (;;) pause();
  }
  return pid;
}

int exec_program(const std::string& path, const std::vector<std::string>& args,
                 const std::vector<std::string>& env) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  execve(path.c_str(), argv.data(), envp.data());
  // Reached only when execve fails, since success does not return.
  return 127;
}

void mount_tracefs() {
  struct stat info;
  if (stat("/sys/kernel/tracing/events", &info) == 0) return;
  mount("tracefs", "/sys/kernel/tracing", "tracefs", 0, nullptr);
}

}  // namespace probe_test
