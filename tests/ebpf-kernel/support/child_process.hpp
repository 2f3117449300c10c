// Real child processes that perform the traced operations.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace probe_test {

struct child_result {
  pid_t pid;
  int status;  // as waitpid reports it
};

// Forks, runs body in the child and exits with its result; waits for the child.
child_result run_child(const std::function<int()>& body);

// A child that waits in pause() until killed.
pid_t start_sleeping_child();

// execve with exactly these arguments and environment (runs in a child).
int exec_program(const std::string& path, const std::vector<std::string>& args,
                 const std::vector<std::string>& env);

// Makes sure tracefs is where the tracepoint programs look for it (we run as root).
void mount_tracefs();

}  // namespace probe_test
