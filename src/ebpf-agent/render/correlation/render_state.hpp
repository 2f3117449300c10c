#pragma once

#include "ebpf-agent/render/correlation/attribute_commands.hpp"
#include "ebpf-agent/render/correlation/pending_changes.hpp"
#include "ebpf-agent/render/correlation/recent_keys.hpp"

#include <mutex>
#include <string>

namespace vardex::agent::render {

// What the renderers carry from one record to the next. All four polling threads
// render, so every access goes through `lock` (render_line takes it).
struct render_state {
    std::mutex lock;
    pending_changes changes;
    attribute_commands commanded_paths;
    std::string label_target;
    bool acl_removal = false;
    recent_process_table recent_process;
    recent_file_table recent_file;
};

// The one process-wide instance; never reset.
render_state& shared_render_state();

} // namespace vardex::agent::render
