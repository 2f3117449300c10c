/*
 * Gives all callers the same render_state, built on first use.
 */
#include "ebpf-agent/render/correlation/render_state.hpp"

namespace vardex::agent::render {

render_state& shared_render_state()
{
    static render_state state;
    return state;
}

} // namespace vardex::agent::render
