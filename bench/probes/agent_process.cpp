/*
 * Runs probe loaders in a forked child and steers it over two pipes, one for commands and one for
 * replies. The child loads the objects, answers "ready" or "failed", then answers each mask with
 * "ok" or "no". The constructor waits for the first answer and set_mask for one answer per
 * command, which keeps both sides in step. Closing the command pipe ends the child's loop; it then
 * prints its delivery totals and exits.
 */
#include "agent_process.hpp"

#include "running_loader.hpp"
#include "tracefs.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

std::atomic<uint64_t> delivered{0};
std::atomic<uint64_t> delivered_bytes{0};

int count_sample(void*, void*, size_t size) {
  delivered.fetch_add(1, std::memory_order_relaxed);
  delivered_bytes.fetch_add(size, std::memory_order_relaxed);
  return 0;
}

void send(int fd, const char* text) {
  const std::string line = std::string(text) + "\n";
  if (write(fd, line.data(), line.size()) < 0) _exit(1);
}

[[noreturn]] void serve(const std::vector<const vardex::agent::probes::probe_object*>& loaders, int commands, int replies) {
  probe_test::mount_tracefs();
  {
    // The enclosing block destroys the loaders before _exit, which runs no destructors.
    std::vector<std::unique_ptr<probe_test::running_loader>> running;
    for (const vardex::agent::probes::probe_object* object : loaders) {
      running.push_back(
          std::make_unique<probe_test::running_loader>(*object, 4 << 20, vardex::agent::probes::ring_consumer{count_sample}));
      probe_test::wait_for_loaded_object(static_cast<int>(running.size()));
    }
    usleep(500000);  // let the attach finish after the maps appear
    const int expected = static_cast<int>(loaders.size());
    send(replies, probe_test::wait_for_loaded_object(expected) ? "ready" : "failed");
    FILE* input = fdopen(commands, "r");
    int mask;
    while (fscanf(input, "%d", &mask) == 1) send(replies, probe_test::set_topic_mask(mask) == expected ? "ok" : "no");
    const uint64_t records = delivered.load();
    std::fprintf(stderr, "agent delivered %llu records, %llu bytes each on average\n",
                 static_cast<unsigned long long>(records),
                 static_cast<unsigned long long>(records == 0 ? 0 : delivered_bytes.load() / records));
  }
  _exit(0);
}

}  // namespace

agent_process::agent_process(std::vector<const vardex::agent::probes::probe_object*> loaders) {
  int to_agent[2], from_agent[2];
  if (pipe(to_agent) != 0 || pipe(from_agent) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    close(to_agent[1]);
    close(from_agent[0]);
    serve(loaders, to_agent[0], from_agent[1]);
  }
  close(to_agent[0]);
  close(from_agent[1]);
  commands_ = to_agent[1];
  replies_ = from_agent[0];
  ready_ = reply() == "ready";
}

agent_process::~agent_process() {
  // Must come before waitpid, since the child leaves its loop at end of file on this pipe.
  close(commands_);
  waitpid(pid_, nullptr, 0);
  close(replies_);
}

bool agent_process::set_mask(int mask) {
  const std::string command = std::to_string(mask) + "\n";
  return write(commands_, command.data(), command.size()) == static_cast<ssize_t>(command.size()) &&
         reply() == "ok";
}

// Reads single bytes so that nothing past the newline is consumed. If the child is gone the result
// is empty, which matches neither "ready" nor "ok".
std::string agent_process::reply() const {
  std::string line;
  char c;
  while (read(replies_, &c, 1) == 1 && c != '\n') line += c;
  return line;
}
