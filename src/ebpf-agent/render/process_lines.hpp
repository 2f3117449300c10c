#pragma once

#include "libs/event_line.hpp"

#include "ebpf-kernel/ebpf_types.h"

#include <ctime>
#include <string>

namespace vardex::agent::render {

// umask, tracer, namespaces, and the cwd/root links while the process still has them.
void append_process_extras(libs::line_builder& line, const ebpf_event& event);

libs::event_line render_process_create(const ebpf_event& event, std::time_t now);
libs::event_line render_process_exit(const ebpf_event& event, std::time_t now);
libs::event_line render_cred_query(const ebpf_event& event, std::time_t now);
libs::event_line render_cred_change(const ebpf_event& event, std::time_t now);
libs::event_line render_pipe(const ebpf_event& event, std::time_t now);
libs::event_line render_trace_attach(const ebpf_event& event, std::time_t now);

} // namespace vardex::agent::render
