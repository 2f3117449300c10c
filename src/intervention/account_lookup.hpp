#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace vardex::intervention {

struct user_account {
    uid_t uid;
    gid_t primary_gid;
};

// Reentrant account look-ups. They return 0 and set `found` (empty when the
// account does not exist), or the lookup's error number. An entry larger than
// the lookup buffer is retried with a bigger one rather than reported as an error.
int lookup_group(const std::string& name, std::optional<gid_t>& found);
int lookup_user(const std::string& name, std::optional<user_account>& found);

} // namespace vardex::intervention
