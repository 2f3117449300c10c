/*
 * Ties record type codes to the functions that render them, for render_line to look up and call.
 */
#include "ebpf-agent/render/renderer_table.hpp"

#include "ebpf-agent/render/exec_line.hpp"
#include "ebpf-agent/render/file_lines.hpp"
#include "ebpf-agent/render/network_lines.hpp"
#include "ebpf-agent/render/process_lines.hpp"

namespace vardex::agent::render {

// A type without a row makes render_line return its undefined-type text. Each code needs a single
// row, since a map keeps one entry per key and a second row would not add a second renderer.
const std::map<std::int32_t, renderer> renderer_table = {
    {CREATEFILE, render_file},
    {DELFILE, render_file},
    {SETFILEATTR, render_attr_change},
    {WRITEFILE, render_file},
    {READFILE, render_file},
    {CREATPROCESS, render_process_create},
    {DESTROYPROCESS, render_process_exit},
    {GETPROCESSATTR, render_cred_query},
    {SETPROCESSATTR, render_cred_change},
    {CREATEPIPE, render_pipe},
    {EXECCMD, render_exec},
    {CALLAPI, render_trace_attach},
    {ACCESSPORT, render_port_access},
    {CONNECTNET, render_connect},
};

} // namespace vardex::agent::render
