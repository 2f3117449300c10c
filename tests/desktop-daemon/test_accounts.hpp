#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

// The id of the named group, made with groupadd when this machine has none
// (as the suite's package would make it). A bus reads group names from its
// policy when it starts: call this first.
gid_t ensure_group(const std::string& name);

// A real user for one test, made with useradd as a member of the given
// groups and removed with userdel (with its own group) afterwards.
class test_user {
public:
    test_user(const std::string& role, const std::vector<std::string>& groups);
    ~test_user();
    test_user(const test_user&) = delete;
    test_user& operator=(const test_user&) = delete;

    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }
    // Every group the user has at login, as the system's group database says.
    std::vector<gid_t> groups() const;

private:
    std::string name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};
