#pragma once

#include "grpc_comm/vardex-console/console_event.hpp"
#include "grpc_comm/vardex-console/rate_history.hpp"
#include "grpc_comm/vardex-console/screen.hpp"

#include <cstdint>
#include <string>
#include <string_view>

#include <wchar.h>

namespace data_comm::console {

// What the loop keeps for every view: pause and the filter.
struct view_state {
    bool paused = false;
    std::string filter;
    bool editing_filter = false;
    std::string filter_draft;
    std::string stream_end; // why the stream ended; empty while it runs
    uint64_t dropped = 0;   // lines the screen fell too far behind to take
};

// One of the views: takes events into its model and draws it. The rows above the last are its
// own; the loop draws the last one.
class console_mode {
public:
    virtual ~console_mode() = default;
    virtual void take(const console_event& event, steady::time_point now) = 0;
    // Once per frame, before drawing: time passes in the model.
    virtual void tick(steady::time_point now) = 0;
    virtual void draw(terminal_screen& screen, const view_state& state, steady::time_point now) = 0;
    // A key the loop did not use; true when it changed what is shown.
    virtual bool key(wint_t key, bool function_key) = 0;
    virtual std::string_view key_help() const = 0;
};

} // namespace data_comm::console
