// A real publish/subscribe service on a temporary socket, a view of it running in tmux, and
// event lines published the way the agent makes them.
#pragma once

#include "event_message.hpp"
#include "pubsub_fixture.hpp"
#include "tmux_session.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace console_test {

// The fields of an agent event of process `pid` (its tgid), child of `ppid`.
inline vardex::libs::event_line process_event(std::string_view event_name, std::string_view pid,
                                              std::string_view ppid, std::string_view comm,
                                              data_comm::testing::field_list extra = {})
{
    vardex::libs::event_line line;
    vardex::libs::line_builder builder(line);
    builder.field("status", "succeed");
    builder.field("timestamp", "20261215.13:01:02");
    builder.field("event_name", event_name);
    builder.field("exe", "/usr/bin/" + std::string(comm));
    builder.field("pid", pid);
    builder.field("tgid", pid);
    builder.field("uid", "0");
    builder.field("comm", comm);
    builder.field("ppid", ppid);
    for (const auto& [label, value] : extra)
        builder.field(label, value);
    return line;
}

// The agent's line for a reverse shell it detected in process `pid`.
inline vardex::libs::event_line shell_alert_line(int pid)
{
    return data_comm::testing::event_line_of({{"timestamp", "20261215.13:01:02"}, {"event_name", "reverse_shell"},
                                              {"pid", std::to_string(pid)}, {"comm", "sh"}, {"dst_ip", "192.0.2.1"},
                                              {"dst_port", "4444"}});
}

class console_view : public pubsub_test::served_root {
protected:
    void SetUp() override
    {
        if (!tmux_available())
            GTEST_SKIP() << "tmux is not installed: the views cannot be run in a terminal here";
        served_root::SetUp();
    }

    // `vardex VIEW --socket ...` in a 100x30 terminal, once its subscription is live.
    std::unique_ptr<tmux_session> start_view(const std::vector<std::string>& view_arguments)
    {
        std::vector<std::string> command{VARDEX_CONSOLE_PROGRAM};
        command.insert(command.end(), view_arguments.begin(), view_arguments.end());
        command.insert(command.end(), {"--socket", data_comm::server_socket_path()});
        auto session = std::make_unique<tmux_session>(root_, command, 100, 30);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (service_->subscription_count() == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(service_->subscription_count(), 1) << session->screen();
        return session;
    }

    void publish(uint32_t topic, const vardex::libs::event_line& line)
    {
        ASSERT_TRUE(service_->publish_local(static_cast<int32_t>(topic), line).ok());
    }
};

} // namespace console_test
