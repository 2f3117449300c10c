#pragma once

#include "grpc_comm/vardex-console/console_mode.hpp"
#include "grpc_comm/vardex-console/process_tree.hpp"
#include "grpc_comm/vardex-sub/user_names.hpp"

#include <set>
#include <vector>

namespace data_comm::console {

// `vardex tree`: the process tree with command lines, users and file and network counts; new
// processes bright, ended ones dim, a reverse shell marked "!" with every ancestor. A selected
// process can be folded or have its last events shown.
class tree_mode : public console_mode {
public:
    void take(const console_event& event, steady::time_point now) override { tree_.take(event, now); }
    void tick(steady::time_point now) override { tree_.expire(now); }
    void draw(terminal_screen& screen, const view_state& state, steady::time_point now) override;
    bool key(wint_t key, bool function_key) override;
    std::string_view key_help() const override
    {
        return "q quit  p pause  / filter  up/down select  space fold  enter events";
    }

private:
    void draw_events(terminal_screen& screen, int row, int last_row);

    process_tree tree_;
    user_names users_;
    std::set<uint32_t> folded_;
    uint32_t selected_ = 0;
    std::size_t selected_row_ = 0;
    bool show_events_ = false;
    int pending_move_ = 0;         // rows to move the selection by at the next frame
    std::vector<uint32_t> shown_;  // the rows of the last frame, in order
    std::size_t first_shown_ = 0;  // the row at the top of the list
};

} // namespace data_comm::console
