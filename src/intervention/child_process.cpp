#include "child_process.hpp"

#include "account_lookup.hpp"
#include "libs/control_escape.hpp"

#include "libs/exceptions.hpp"
#include "libs/logger.hpp"

#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

namespace vardex::intervention {

namespace {

gid_t resolve_group(const std::string& name)
{
    std::optional<gid_t> gid;
    if (const int rc = lookup_group(name, gid); rc != 0) {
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
void take_user_groups(const std::string& user, gid_t base_group)
{
    std::vector<gid_t> groups(32);
    for (;;) {
        int count = static_cast<int>(groups.size());
        if (getgrouplist(user.c_str(), base_group, groups.data(), &count) >= 0) {
            groups.resize(static_cast<std::size_t>(count));
            break;
        }
        groups.resize(std::max(static_cast<std::size_t>(count), groups.size() * 2));
    }
    if (setgroups(groups.size(), groups.data()) != 0)
        throw libs::errno_exception("Can not set supplementary groups of user '" + user + "'");
}

void switch_identity(const intervention_action& action)
{
    std::optional<gid_t> gid;
    if (!action.group.empty())
        gid = resolve_group(action.group);
    std::optional<user_account> user;
    if (!action.user.empty()) {
        user = resolve_user(action.user);
        // Without a configured group the user's own group applies; keeping the
        // daemon's group would leave a dropped command with root's group rights.
        if (!gid)
            gid = user->primary_gid;
        take_user_groups(action.user, *gid);
    }
    if (gid && setgid(*gid) != 0)
        throw libs::errno_exception("Can not setgid to gid " + std::to_string(*gid));
    if (user && setuid(user->uid) != 0)
        throw libs::errno_exception("Can not setuid to uid " + std::to_string(user->uid));
}

void redirect_output(const child_setup& setup)
{
    if (dup2(setup.stdout_pipe[1], STDOUT_FILENO) < 0)
        throw libs::errno_exception("Can not redirect stdout");
    if (dup2(setup.stderr_pipe[1], STDERR_FILENO) < 0)
        throw libs::errno_exception("Can not redirect stderr");
    for (const int fd : {setup.stdout_pipe[0], setup.stdout_pipe[1], setup.stderr_pipe[0], setup.stderr_pipe[1]})
        close(fd);
}

} // namespace

void run_child(const intervention_action& action, const std::string& argument, const child_setup& setup)
{
    try {
        if (!setup.keep_working_directory && chdir("/") != 0)
            throw libs::errno_exception("Can not chdir to '/'");
        switch_identity(action);
        redirect_output(setup);
        pthread_sigmask(SIG_SETMASK, &setup.signal_mask, nullptr);

        std::string command = action.command;
        std::string parameter = argument;
        char* const words[] = {command.data(), parameter.data(), nullptr};
        execv(command.c_str(), words);
        throw libs::errno_exception("Can not exec '" + action.command + "'");
    } catch (const std::exception& e) {
        VARDEX_LOG(libs::ERROR, "Can not run action '" << libs::escape_for_log(action.name) << "' with argument '"
                                                       << libs::escape_for_log(argument) << "': " << e.what());
    }
    // _exit: the parent's atexit handlers and buffered streams are not ours to run.
    _exit(1);
}

} // namespace vardex::intervention
