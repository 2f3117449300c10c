#include "desktop_fixture.hpp"

namespace {

const uid_t nobody = 65534;
const gid_t nogroup = 65534;

// The bus behaves like the system bus (nothing may be owned or called unless a
// policy allows it) and includes the policy file installed with the service.
class system_bus_policy : public desktop_test {
protected:
    test_bus::policy bus_policy() const override { return test_bus::policy::system; }
    std::string included_policy() const override { return VARDEX_DESKTOP_POLICY; }

    void SetUp() override
    {
        // The policy names the group: it must exist before the bus reads it.
        vardex_gid_ = vardex_group_id();
        desktop_test::SetUp();
        write_file("/etc/vardex/intervention.conf", "action \"blockip\" {\n    command = \"/bin/true\"\n}\n");
        install_systemctl();
        add_unit("vardex-research", true, true);
    }

    finished_program call_as(uid_t user, gid_t group, const std::vector<gid_t>& groups, const QString& method,
                             const QStringList& arguments)
    {
        QStringList command{QStringLiteral("call"), QStringLiteral("--system"), QStringLiteral("--dest"),
                            QStringLiteral("com.talvo.vardex.desktop"), QStringLiteral("--object-path"),
                            QStringLiteral("/com/talvo/vardex/desktop"), QStringLiteral("--method"),
                            QStringLiteral("com.talvo.vardex.desktop.com.talvo.vardex.desktop.") + method};
        command << QStringLiteral("--") << arguments; // names that look like options stay arguments
        return run_as(user, group, groups, QStringLiteral("gdbus"), command, daemon_environment());
    }

    finished_program front_end_call(uid_t user, gid_t group, const std::vector<gid_t>& groups = {})
    {
        return call_as(user, group, groups, QStringLiteral("getInterventionConfig"),
                       {QStringLiteral("blockip"), QStringLiteral("command")});
    }

    gid_t vardex_gid_ = 0;
};

TEST_F(system_bus_policy, root_may_own_the_name_and_call_the_service)
{
    finished_program gdbus = front_end_call(0, 0);
    EXPECT_EQ(gdbus.exit_code, 0) << gdbus.errors;
    EXPECT_EQ(gdbus.output, "(0, '/bin/true')\n");
}

TEST_F(system_bus_policy, a_member_of_the_vardex_group_may_call_the_service)
{
    finished_program gdbus = front_end_call(nobody, nogroup, {vardex_gid_});
    EXPECT_EQ(gdbus.exit_code, 0) << gdbus.errors;
    EXPECT_EQ(gdbus.output, "(0, '/bin/true')\n");
}

TEST_F(system_bus_policy, an_unprivileged_user_is_refused)
{
    finished_program gdbus = front_end_call(nobody, nogroup);
    EXPECT_NE(gdbus.exit_code, 0);
    EXPECT_NE(gdbus.errors.find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos) << gdbus.errors;
    // The service is unharmed and still serves root.
    QDBusMessage reply = call(QStringLiteral("getInterventionConfig"), {QString("blockip"), QString("command")});
    EXPECT_EQ(result_of(reply), 0);
    EXPECT_EQ(out_string(reply, 1), "/bin/true");
}

// A member of the group may control the suite's services, and nothing else:
// whatever it sends as a unit name, systemctl never sees another unit or an option.
TEST_F(system_bus_policy, a_vardex_member_controls_only_the_suite_s_units)
{
    struct row {
        const char* what;
        const char* method;
        QStringList arguments;
        const char* output;
        size_t systemctl_calls;
    };
    const row rows[] = {
        {"poweroff behind an option", "setServiceStatus", {"--now poweroff.target", "1", "1"}, "(-1,)\n", 0},
        {"an option alone", "setServiceStatus", {"-h", "1", "0"}, "(-1,)\n", 0},
        {"another unit", "restartService", {"poweroff.target"}, "(-1,)\n", 0},
        {"ssh through an option", "getServiceStatus", {"-Hroot@localhost", "0"}, "(-1,)\n", 0},
        {"the suite's unit", "restartService", {"vardex-research"}, "(0,)\n", 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        finished_program gdbus = call_as(nobody, nogroup, {vardex_gid_}, r.method, r.arguments);
        EXPECT_EQ(gdbus.exit_code, 0) << gdbus.errors;
        EXPECT_EQ(gdbus.output, r.output);
        EXPECT_EQ(systemctl_calls().size(), r.systemctl_calls);
    }
}

TEST_F(system_bus_policy, an_unprivileged_user_cannot_reach_service_control)
{
    finished_program gdbus =
        call_as(nobody, nogroup, {}, QStringLiteral("restartService"), {QStringLiteral("vardex-research")});
    EXPECT_NE(gdbus.errors.find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos) << gdbus.errors;
    EXPECT_TRUE(systemctl_calls().empty());
}

TEST_F(system_bus_policy, an_unprivileged_user_may_not_own_the_name)
{
    // Stop the root instance so that only the policy stands in the way.
    daemon_.terminate();
    ASSERT_TRUE(daemon_.waitForFinished(10000));
    finished_program impostor = run_as(nobody, nogroup, {}, QStringLiteral(VARDEX_DESKTOP_DAEMON), {}, daemon_environment());
    EXPECT_EQ(impostor.exit_code, 1);
}

} // namespace
