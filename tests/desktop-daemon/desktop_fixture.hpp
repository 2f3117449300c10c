#pragma once

#include "test_bus.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QVariantList>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

// Qt's bus and process classes want an application object; one per test program.
void ensure_core_application();

// The id of the group vardex, which the suite's package creates; made here
// when this machine has none.
gid_t vardex_group_id();

struct finished_program {
    int exit_code = -1;
    std::string output;
    std::string errors;
};

// Runs a program as the given user and group with exactly the given
// supplementary groups (setpriv), in the given environment.
finished_program run_as(uid_t user, gid_t group, const std::vector<gid_t>& groups, const QString& program,
                        const QStringList& arguments, const QProcessEnvironment& environment);

// A private root directory (VARDEX_ROOT), a private bus and a running
// vardex-desktop-daemon on it, reached through QtDBus as a front end would.
class desktop_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Bus policy of the test's bus and the policy file it includes.
    virtual test_bus::policy bus_policy() const { return test_bus::policy::open; }
    virtual std::string included_policy() const { return {}; }
    // Runs after the bus is up and before the daemon starts.
    virtual void before_daemon() {}
    // Program and arguments that start the daemon.
    virtual QStringList daemon_command() const { return {QStringLiteral(VARDEX_DESKTOP_DAEMON)}; }

    QDBusMessage call(const QString& method, const QVariantList& arguments = {});

    // Environment the daemon runs in: the private root, the private bus as
    // system bus, the root's /bin first on PATH (for stand-ins of outside tools)
    // and the extra settings below.
    QProcessEnvironment daemon_environment() const;
    QProcessEnvironment extra_environment_;

    std::string path(const std::string& relative) const { return root_ + relative; }
    void write_file(const std::string& relative, const std::string& text) const;
    std::string read_file(const std::string& relative) const;

    // A systemctl stand-in under the root: records every call as its arguments
    // followed by "|" each, one call a line, and answers from the units made by add_unit.
    void install_systemctl() const;
    void add_unit(const std::string& unit, bool active, bool enabled) const;
    std::vector<std::string> systemctl_calls() const;

    // The intervention daemon this build made, where the service looks for
    // the installed one.
    void install_intervention_daemon() const;

    // What the daemon wrote to standard error so far.
    std::string daemon_log() const { return read_file("/daemon.log"); }

    std::string root_;
    std::unique_ptr<test_bus> bus_;
    QProcess daemon_;
    QDBusConnection client_{QString()};
};

// Result code (first out argument) of a normal reply; fails the test on an error reply.
int result_of(const QDBusMessage& reply);
QString out_string(const QDBusMessage& reply, int index);
