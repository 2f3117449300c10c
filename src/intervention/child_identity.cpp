/*
 * Works out the uid, gid and supplementary groups for an action's command from the names in its
 * configuration. resolve_identity turns names into numbers through the account look-ups, and any
 * name that is missing or cannot be looked up becomes an exception, so no half-resolved identity
 * is returned. With neither user nor group configured, the identity keeps its defaults.
 */
#include "child_identity.hpp"

#include "account_lookup.hpp"

#include "libs/exceptions.hpp"

#include <grp.h>

#include <algorithm>
#include <cerrno>

namespace vardex::intervention {

namespace {

gid_t resolve_group(const std::string& name)
{
    std::optional<gid_t> gid;
    if (const int rc = lookup_group(name, gid); rc != 0) {
        // The look-up returns its error number, while errno_exception takes the error from errno.
        errno = rc;
        throw libs::errno_exception("Can not getgrnam_r for '" + name + "'");
    }
    if (!gid)
        throw libs::lib_exception("No such group found: " + name);
    return *gid;
}

user_account resolve_user(const std::string& name)
{
    std::optional<user_account> user;
    if (const int rc = lookup_user(name, user); rc != 0) {
        errno = rc;
        throw libs::errno_exception("Can not getpwnam_r for '" + name + "'");
    }
    if (!user)
        throw libs::lib_exception("No such user found: " + name);
    return *user;
}

// The command must not keep the daemon's own supplementary groups.
std::vector<gid_t> groups_of(const std::string& user, gid_t base_group)
{
    std::vector<gid_t> groups(32);
    for (;;) {
        // getgrouplist reads count as the capacity and writes back the number of groups, even when
        // they do not fit.
        int count = static_cast<int>(groups.size());
        if (getgrouplist(user.c_str(), base_group, groups.data(), &count) >= 0) {
            groups.resize(static_cast<std::size_t>(count));
            return groups;
        }
        // With 40 groups the first call fails, count becomes 40 and the larger of 40 and 64 is
        // used. Doubling guarantees growth even if count was not raised.
        groups.resize(std::max(static_cast<std::size_t>(count), groups.size() * 2));
    }
}

} // namespace

child_identity resolve_identity(const intervention_action& action)
{
    child_identity identity;
    // Resolved first so that a configured group takes precedence over the user's primary one.
    if (!action.group.empty())
        identity.gid = resolve_group(action.group);
    if (!action.user.empty()) {
        const user_account user = resolve_user(action.user);
        identity.uid = user.uid;
        // Without a configured group the user's own group applies; keeping the
        // daemon's group would leave a dropped command with root's group rights.
        if (!identity.gid)
            identity.gid = user.primary_gid;
        // Needs the final gid, which getgrouplist includes in the list as the base group.
        identity.groups = groups_of(action.user, *identity.gid);
    }
    return identity;
}

} // namespace vardex::intervention
