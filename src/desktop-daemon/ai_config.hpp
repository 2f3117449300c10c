#pragma once

#include <string>

namespace vardex::desktop {

// Keys of the detector's config.yaml as dotted paths of map keys ("a.b.c").

// 0 with the scalar's text ("null" for a null node); -1 for an empty key, no
// configuration file, a YAML error, a missing key or a map or sequence.
int read_ai_setting(const std::string& key, std::string& value);

// Stores the value as a string under the key, turning whatever stands on the
// way into maps, and writes the whole document back in emit_yaml's form in one
// step. 0, or -1 for an empty key or value, no file, or a YAML error.
int write_ai_setting(const std::string& key, const std::string& value);

} // namespace vardex::desktop
