#pragma once

#include <yaml-cpp/yaml.h>

namespace vardex::desktop {

// Block style; scalars that read as bool are written true/false, those that
// read as int as plain integers, every other scalar double-quoted.
void emit_yaml(YAML::Emitter& out, const YAML::Node& node);

} // namespace vardex::desktop
