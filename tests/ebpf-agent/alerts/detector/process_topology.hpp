#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// One process of a topology: which descriptors of the test it gets, what it
// runs and which processes it starts first.
struct member {
    // {descriptor in the member, descriptor of the test}; 0, 1 and 2 are
    // /dev/null unless listed, every other descriptor of the test is closed.
    std::vector<std::pair<int, int>> fds;
    std::vector<std::string> argv{"/bin/sleep", "600"};
    // Forked by this member, in order, before it runs argv: they become its children.
    std::vector<member> children{};
};

// Real processes below the test process. Each spawned tree gets its own
// process group; the destructor kills every group and reaps every process,
// grandchildren included (the test process is made their subreaper).
class process_topology {
public:
    process_topology();
    ~process_topology();
    process_topology(const process_topology&) = delete;
    process_topology& operator=(const process_topology&) = delete;

    // Starts the tree and returns once every process of it runs its program.
    // The pids come in pre-order: root, then each child's subtree in turn.
    std::vector<pid_t> spawn(const member& root);

    // Kills the tree whose root is given and reaps all of it.
    void end(pid_t root);

private:
    std::vector<pid_t> roots_;
};
