// SIGINT while the loaders run: the handler only marks the request and wakes a
// watcher thread, which prints, sets the owning loader's stop flag, flushes and
// ends the process with status 2. The last loader to install owns SIGINT.
#pragma once

#include "ebpf-agent/probes/loader_profile.hpp"

void install_loader_sigint(loader_state& state);
