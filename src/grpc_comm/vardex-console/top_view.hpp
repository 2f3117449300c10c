#pragma once

#include "grpc_comm/vardex-console/console_mode.hpp"
#include "grpc_comm/vardex-console/metrics_poller.hpp"
#include "grpc_comm/vardex-console/process_activity.hpp"
#include "grpc_comm/vardex-console/rate_history.hpp"
#include "grpc_comm/vardex-console/stream_health.hpp"
#include "grpc_comm/vardex-sub/user_names.hpp"

namespace data_comm::console {

// `vardex top`: events per second by type with their last minute, losses, this view's own
// subscription, and the busiest processes.
class top_mode : public console_mode {
public:
    // `metrics` may be null: no --metrics given.
    top_mode(steady::time_point start, const metrics_poller* metrics);

    void take(const console_event& event, steady::time_point now) override;
    void tick(steady::time_point now) override;
    void draw(terminal_screen& screen, const view_state& state, steady::time_point now) override;
    bool key(wint_t key, bool function_key) override;
    std::string_view key_help() const override { return "q quit  p pause  / filter  s sort"; }

private:
    int draw_losses(terminal_screen& screen, int row, const view_state& state);
    int draw_rates(terminal_screen& screen, int row, int last_row);
    void draw_processes(terminal_screen& screen, int row, int last_row, const view_state& state);

    rate_history rates_;
    process_activity processes_;
    stream_health health_;
    const metrics_poller* metrics_;
    sort_column sort_ = sort_column::events;
    user_names users_;
};

} // namespace data_comm::console
