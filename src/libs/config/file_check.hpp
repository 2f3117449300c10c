#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace vardex::libs::config {

// Throws unless the file is owned by root or us, grouped by root, us or "vardex",
// and neither group-writable nor readable or writable by others.
void check_config_file(const std::string& path);

// The id of the named group; empty when there is no such group.
std::optional<gid_t> find_group_id(const std::string& name);

} // namespace vardex::libs::config
