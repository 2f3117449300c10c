#pragma once

#include "ebpf-agent/pipeline/event_pipeline.hpp"
#include "ebpf-agent/pipeline/ring_stage.hpp"
#include "ebpf-kernel/ebpf_types.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vardex::agent::test {

// 2026-03-04 05:06:07 UTC, the time every rendered line carries unless a test moves the clock.
constexpr std::time_t fixed_time = 1772600767;
constexpr const char* fixed_stamp = "20260304.05:06:07";

// Pins the time zone and the clock, gives each test a private VARDEX_ROOT with the
// agent-log directory and the agent's pipeline publishing into published_, and clears the
// pending values of the shared render state; every topic counts as subscribed again afterwards.
// Every published line is checked to be laid out exactly by its fields.
class render_fixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A pid above the kernel's limit: no /proc entry, unique within the test program,
    // so repeat suppression of one test never meets another's records.
    static std::uint32_t absent_pid();

    // The time the pipeline takes records at, and the one to hand to a renderer called directly.
    void set_time(std::time_t now);
    std::time_t now() const { return now_; }
    // Hands the record to a ring's sample callback as the probes send it: the test's own
    // ring, or one that a test thread added to pipeline().
    int handle_sample(const ebpf_event& event, pipeline::ring_stage* ring = nullptr);
    // Ends that ring's poll and waits until its lines are published.
    void end_poll_and_wait(pipeline::ring_stage* ring = nullptr);
    // The record through the whole pipeline as one poll of the test's ring, its checks
    // finished: the line it published, or "" when it published none.
    std::string publish_one(const ebpf_event& event);
    pipeline::event_pipeline& pipeline() { return *pipeline_; }
    pipeline::ring_stage& test_ring() { return *ring_; }
    std::vector<std::pair<int, std::string>> published();
    // The fields of the last published line, as label and value.
    std::vector<std::pair<std::string, std::string>> last_fields();
    std::string agent_log_text() const;

    // Fields from "status:" to "root_pns:" for a record made by event_builder's defaults.
    static std::string head(std::string_view status, std::string_view name, std::uint32_t pid,
                            std::string_view exe = "bash");

    std::filesystem::path root_;
    std::filesystem::path work_;
    std::mutex lock_;
    std::vector<std::pair<int, std::string>> published_;
    libs::event_line last_line_;

private:
    std::time_t now_ = fixed_time;
    std::unique_ptr<pipeline::event_pipeline> pipeline_;
    pipeline::ring_stage* ring_ = nullptr;
};

std::string read_text(const std::filesystem::path& path);

// The text of the common field group, and of the process extras as they follow it (" umask:...").
std::string common_fields(const ebpf_event& event, std::time_t now);
std::string process_extras(const ebpf_event& event);

} // namespace vardex::agent::test
