#pragma once

#include "daemon_harness.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vardex::intervention::testing {

// What the recording command saw in one run.
struct recorded_run {
    std::string argument;
    std::string argument_count;
    std::string uid;
    std::string gid;
    std::string groups;
    std::string working_directory;
};

// A temporary tree with a configuration, a socket and a log path for the real daemon.
class daemon_test : public ::testing::Test {
protected:
    std::string socket_path() const { return tree / "cmd.sock"; }
    std::string log_path() const { return tree / "intervention.log"; }
    std::string config_path() const { return tree / "intervention.conf"; }
    std::string log() const { return read_file(log_path()); }

    // Writes a safe (0600) configuration: this tree's socket and log, then `actions`.
    void write_config(const std::string& actions) const;
    // An executable shell script in the tree; returns its path.
    std::string write_script(const std::string& name, const std::string& body) const;
    // A command that records its arguments, ids, groups and working directory, one run per folder.
    std::string recorder() const;
    int recorded_count() const;
    recorded_run recorded(int run) const;

    // Starts the daemon on the configuration with "-v" and waits until its socket is bound.
    std::unique_ptr<daemon_process> start(const std::vector<std::string>& extra_arguments = {},
                                          launch_options options = {}) const;
    // Sends SIGTERM and expects a clean stop.
    void stop(daemon_process& daemon) const;
    bool log_shows(const std::string& text) const { return wait_for_text(log_path(), text); }

    temp_tree tree;
};

} // namespace vardex::intervention::testing
