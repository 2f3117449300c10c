#pragma once

#include "ebpf-kernel/ebpf_types.h"

#include <ctime>
#include <string>

namespace vardex::agent::render {

// umask, tracer, namespaces, and the cwd/root links while the process still has them.
void append_process_extras(std::string& line, const ebpf_event& event);
std::string process_extras(const ebpf_event& event);

std::string render_process_create(const ebpf_event& event, std::time_t now);
std::string render_process_exit(const ebpf_event& event, std::time_t now);
std::string render_cred_query(const ebpf_event& event, std::time_t now);
std::string render_cred_change(const ebpf_event& event, std::time_t now);
std::string render_pipe(const ebpf_event& event, std::time_t now);
std::string render_trace_attach(const ebpf_event& event, std::time_t now);

} // namespace vardex::agent::render
