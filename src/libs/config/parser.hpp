#pragma once

#include "config_tree.hpp"
#include "tokenizer.hpp"

namespace vardex::libs::config {

// Parses the whole input into the root group "global".
// Throws parse_exception at the first error, positioned at the token taken last.
config_group parse_config(config_tokenizer& tokens);

} // namespace vardex::libs::config
