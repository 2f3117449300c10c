#include "startup_checks.hpp"

#include "account_lookup.hpp"
#include "error_text.hpp"

#include <sys/stat.h>


namespace vardex::intervention {

namespace {

std::optional<std::string> check_group(const intervention_action& action)
{
    std::optional<gid_t> gid;
    if (const int rc = lookup_group(action.group, gid); rc != 0)
        return "Can not getgrnam_r for '" + action.group + "': " + error_text(rc);
    if (!gid)
        return "No such group '" + action.group + "' found for intervention '" + action.name + "'";
    return std::nullopt;
}

std::optional<std::string> check_user(const intervention_action& action)
{
    std::optional<user_account> user;
    if (const int rc = lookup_user(action.user, user); rc != 0)
        return "Can not getpwnam_r for '" + action.user + "': " + error_text(rc);
    if (!user)
        return "No such user '" + action.user + "' found for intervention '" + action.name + "'";
    return std::nullopt;
}

std::optional<std::string> check_action(const intervention_action& action)
{
    if (!action.group.empty())
        if (auto problem = check_group(action))
            return problem;
    if (!action.user.empty())
        if (auto problem = check_user(action))
            return problem;
    struct stat status{};
    if (stat(action.command.c_str(), &status) != 0)
        return "No such intervention command '" + action.command + "' for intervention '" + action.name + "'";
    return std::nullopt;
}

} // namespace

std::optional<std::string> find_unrunnable_action(const intervention_config& config)
{
    for (const intervention_action& action : config.actions)
        if (auto problem = check_action(action))
            return problem;
    return std::nullopt;
}

} // namespace vardex::intervention
