/*
 * Makes real groups and users with the system's account tools and reads their ids back from the
 * account database. Groups must be made before a user that joins them, because useradd refuses
 * unknown ones. A group stays on the machine, while a user goes with its object.
 */
#include "test_accounts.hpp"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

gid_t ensure_group(const std::string& name)
{
    if (group* found = getgrnam(name.c_str()))
        return found->gr_gid;
    if (std::system(("groupadd --system " + name).c_str()) != 0)
        throw std::runtime_error("groupadd " + name + " failed");
    group* made = getgrnam(name.c_str());
    if (made == nullptr)
        throw std::runtime_error("group " + name + " missing after groupadd");
    return made->gr_gid;
}

// The process id keeps test programs running side by side apart: role "a" in process 4711 gives
// vxa4711. Two live objects with the same role in one process would collide, and the second
// throws.
test_user::test_user(const std::string& role, const std::vector<std::string>& groups)
    : name_("vx" + role + std::to_string(getpid()))
{
    std::string command = "useradd --system --no-create-home --shell /usr/sbin/nologin --user-group";
    if (!groups.empty()) {
        command += " --groups ";
        for (std::size_t i = 0; i < groups.size(); ++i)
            command += (i ? "," : "") + groups[i];
    }
    if (std::system((command + " " + name_).c_str()) != 0)
        throw std::runtime_error("useradd " + name_ + " failed");
    passwd* user = getpwnam(name_.c_str());
    if (user == nullptr)
        throw std::runtime_error("user " + name_ + " missing after useradd");
    uid_ = user->pw_uid;
    gid_ = user->pw_gid;
}

test_user::~test_user()
{
    [[maybe_unused]] const int status = std::system(("userdel " + name_ + " 2>/dev/null").c_str());
}

std::vector<gid_t> test_user::groups() const
{
    // Room for 64 groups; with more, getgrouplist returns -1 and this throws. Otherwise count
    // becomes the real number, primary group included.
    std::vector<gid_t> ids(64);
    int count = static_cast<int>(ids.size());
    if (getgrouplist(name_.c_str(), gid_, ids.data(), &count) < 0)
        throw std::runtime_error("getgrouplist " + name_ + " failed");
    ids.resize(static_cast<std::size_t>(count));
    return ids;
}
