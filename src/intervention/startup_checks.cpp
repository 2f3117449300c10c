/*
 * Finds out before the start whether the configuration could be run, and returns the text of the
 * first problem or nothing. The actions are checked in file order, each one by group, then user,
 * then command. The log is a question of its own, answered by opening the existing file or, when
 * there is none, by testing its directory.
 */
#include "startup_checks.hpp"

#include "account_lookup.hpp"
#include "error_text.hpp"

#include "libs/root_owned_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>


namespace vardex::intervention {

namespace {

// Keeps two failures apart: a non-zero rc means the lookup itself failed and carries the error
// number, while rc 0 with an empty gid means that the group does not exist.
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
    // An empty name means that the daemon's own group is kept, so there is nothing to look up.
    if (!action.group.empty())
        if (auto problem = check_group(action))
            return problem;
    if (!action.user.empty())
        if (auto problem = check_user(action))
            return problem;
    struct stat status{};
    // stat follows symbolic links, so a link whose target is gone is refused here.
    if (stat(action.command.c_str(), &status) != 0)
        return "No such intervention command '" + action.command + "' for intervention '" + action.name + "'";
    // The command runs as root or as the user the action names: whoever could
    // change the file or swap the path would choose what runs.
    if (auto step = libs::find_untrusted_step(action.command, libs::last_link::follow))
        return "Untrusted intervention command '" + action.command + "' for intervention '" + action.name +
               "': " + *step;
    return std::nullopt;
}

} // namespace

std::optional<std::string> find_start_refusal(const intervention_config& config)
{
    if (config.actions.empty())
        return "No actions set!";
    for (const intervention_action& action : config.actions)
        if (auto problem = check_action(action))
            return problem;
    return std::nullopt;
}

std::optional<std::string> find_log_refusal(const std::string& log_path)
{
    // Without O_CREAT a missing file gives ENOENT instead of being created. O_NONBLOCK keeps the
    // open from hanging on a FIFO that has no reader.
    const int log = open(log_path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
    if (log >= 0) {
        close(log);
        return std::nullopt;
    }
    if (errno == ENOENT) {
        // The daemon would create it: its directory must take a new file.
        const std::size_t slash = log_path.rfind('/');
        // "d.log" gives ".", "/d.log" gives "/", and "/var/log/d.log" gives "/var/log".
        const std::string directory =
            slash == std::string::npos ? "." : slash == 0 ? "/" : log_path.substr(0, slash);
        // Creating a file takes both write and search permission on the directory. When access
        // fails it sets errno anew, and the message below then reports that error.
        if (access(directory.c_str(), W_OK | X_OK) == 0)
            return std::nullopt;
    }
    return "Can not open " + log_path + ": " + error_text(errno);
}

} // namespace vardex::intervention
