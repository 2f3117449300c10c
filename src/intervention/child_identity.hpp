#pragma once

#include "intervention_config.hpp"

#include <sys/types.h>

#include <optional>
#include <vector>

namespace vardex::intervention {

// The group, user and supplementary groups an action's command runs with.
struct child_identity {
    std::optional<gid_t> gid;                  // empty: keep the daemon's group
    std::optional<uid_t> uid;                  // empty: keep the daemon's user
    std::optional<std::vector<gid_t>> groups;  // empty: keep the daemon's supplementary groups
};

// Looks the action's group and user up now, for the run about to start.
// Throws errno_exception "Can not getgrnam_r for '<group>'" / "Can not getpwnam_r for '<user>'"
// when a lookup fails, lib_exception "No such group found: " / "No such user found: " when
// the account does not exist.
child_identity resolve_identity(const intervention_action& action);

} // namespace vardex::intervention
