#pragma once

#include <string>
#include <vector>

namespace vardex::intervention {

// The whole environment of an action's command: a fixed PATH and the daemon's
// LANG when it has one, nothing else. The daemon's own variables (VARDEX_ROOT,
// LD_*, whatever its starter set) are not the command's business, and a
// command running as root must not be steered by them.
class child_environment {
public:
    child_environment();
    child_environment(const child_environment&) = delete;
    child_environment& operator=(const child_environment&) = delete;

    // NULL-terminated, valid as long as this object lives.
    char* const* entries() const { return pointers_.data(); }

private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
};

} // namespace vardex::intervention
