/*
 * Extends the render fixture with a sink that stores each topic and line in order of arrival,
 * under a lock.
 */
#pragma once

#include "ebpf-agent/pipeline/publish_event_line.hpp"

#include "render_fixture.hpp"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vardex::agent::test {

// Records what the dispatcher publishes, in place of the pub/sub client.
class sink_fixture : public render_fixture {
protected:
    void SetUp() override
    {
        render_fixture::SetUp();
        set_event_line_sink([this](int topic, const std::string& line) {
            std::lock_guard guard(lock_);
            published_.emplace_back(topic, line);
        });
    }
    void TearDown() override
    {
        // The sink holds a pointer to this fixture, so it is taken out before the base class tears
        // down and the object goes.
        set_event_line_sink({});
        render_fixture::TearDown();
    }

    std::mutex lock_;
    std::vector<std::pair<int, std::string>> published_;
};

} // namespace vardex::agent::test
