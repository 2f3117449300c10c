#include "desktop_fixture.hpp"
#include "test_accounts.hpp"

#include <filesystem>
#include <memory>

namespace {

const uid_t nobody = 65534;
const gid_t nogroup = 65534;
const std::string access_denied = "org.freedesktop.DBus.Error.AccessDenied";

// Every method with arguments a front end could send; `changes` marks those
// that change settings, switch services or install packages.
struct method_call {
    const char* method;
    QStringList arguments;
    bool changes;
};
const method_call every_method[] = {
    {"getServiceStatus", {"vardex-research", "0"}, false},
    {"setServiceStatus", {"vardex-research", "0", "0"}, true},
    {"restartService", {"vardex-research"}, true},
    {"getNotifyConfig", {}, false},
    {"setNotifyConfig", {"1", "2", "3"}, true},
    {"getInterventionConfig", {"blockip", "command"}, false},
    {"setInterventionConfig", {"blockip", "command", "/usr/bin/true"}, true},
    {"getAiConfig", {"key"}, false},
    {"setAiConfig", {"key", "value"}, true},
    {"installPackages", {"['/bin/true']"}, true},
    {"generateLogFile", {}, false}, // writes only the bundle the watchers' group reads
    {"getEventTotalCount", {}, false},
    {"getAiInferencesCount", {}, false},
};

const std::string configuration = "intervention {\n    action \"blockip\" {\n        command = \"/bin/true\"\n    }\n}\n";

// Real users in the suite's groups call the service with gdbus, as a front
// end running in their session would. The groups exist before the bus reads
// its policy.
class caller_roles : public desktop_test {
protected:
    void SetUp() override
    {
        vardex_gid_ = ensure_group("vardex");
        ensure_group("vardex-admin");
        watcher_ = std::make_unique<test_user>("watch", std::vector<std::string>{"vardex"});
        administrator_ = std::make_unique<test_user>("admin", std::vector<std::string>{"vardex-admin"});
        outsider_ = std::make_unique<test_user>("out", std::vector<std::string>{});
        desktop_test::SetUp();
        write_file("/etc/vardex/intervention.conf", configuration);
        std::filesystem::permissions(path("/etc/vardex/intervention.conf"), std::filesystem::perms::owner_read |
                                                                                std::filesystem::perms::owner_write);
        std::filesystem::create_directories(path("/var/log/vardex"));
        install_intervention_daemon();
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
    finished_program call_as(const test_user& user, const method_call& c)
    {
        return call_as(user.uid(), user.gid(), user.groups(), QString::fromLatin1(c.method), c.arguments);
    }

    // Nothing a refused caller asked for happened: no unit switched, no file written.
    void expect_nothing_changed()
    {
        for (const std::string& call : systemctl_calls())
            EXPECT_EQ(call.rfind("is-active|", 0), 0u) << call;
        EXPECT_TRUE(std::filesystem::exists(path("/units/vardex-research/active")));
        EXPECT_EQ(read_file("/etc/vardex/intervention.conf"), configuration);
    }

    gid_t vardex_gid_ = 0;
    std::unique_ptr<test_user> watcher_;
    std::unique_ptr<test_user> administrator_;
    std::unique_ptr<test_user> outsider_;
};

// The bus behaves like the system bus (nothing may be owned or called unless a
// policy allows it) and includes the policy file installed with the service.
class system_bus_policy : public caller_roles {
protected:
    test_bus::policy bus_policy() const override { return test_bus::policy::system; }
    std::string included_policy() const override { return VARDEX_DESKTOP_POLICY; }
};

TEST_F(system_bus_policy, root_may_own_the_name_and_call_the_service)
{
    finished_program gdbus = call_as(0, 0, {}, "getInterventionConfig", {"blockip", "command"});
    EXPECT_EQ(gdbus.exit_code, 0) << gdbus.errors;
    EXPECT_EQ(gdbus.output, "(0, '/bin/true')\n");
}

// The bus itself turns a watcher's changes away, before the service sees them.
TEST_F(system_bus_policy, a_vardex_member_may_call_only_the_read_only_methods)
{
    for (const method_call& c : every_method) {
        SCOPED_TRACE(c.method);
        finished_program gdbus = call_as(*watcher_, c);
        if (c.changes) {
            EXPECT_NE(gdbus.exit_code, 0);
            EXPECT_NE(gdbus.errors.find(access_denied), std::string::npos) << gdbus.errors;
            EXPECT_EQ(gdbus.errors.find("Only root"), std::string::npos) << "the service answered: " << gdbus.errors;
        } else {
            EXPECT_EQ(gdbus.exit_code, 0) << gdbus.errors;
        }
    }
    expect_nothing_changed();
}

TEST_F(system_bus_policy, a_vardex_admin_member_may_call_every_method)
{
    for (const method_call& c : every_method) {
        SCOPED_TRACE(c.method);
        finished_program gdbus = call_as(*administrator_, c);
        EXPECT_EQ(gdbus.exit_code, 0) << gdbus.errors;
    }
    // The changes happened, as root would have made them.
    EXPECT_NE(read_file("/etc/vardex/intervention.conf").find("command = \"/usr/bin/true\""), std::string::npos)
        << daemon_log();
    EXPECT_EQ(systemctl_calls(), (std::vector<std::string>{"is-active|vardex-research|", "stop|vardex-research|",
                                                            "restart|vardex-research|"}));
}

TEST_F(system_bus_policy, an_unprivileged_user_is_refused)
{
    for (const method_call& c : every_method) {
        SCOPED_TRACE(c.method);
        finished_program gdbus = call_as(*outsider_, c);
        EXPECT_NE(gdbus.exit_code, 0);
        EXPECT_NE(gdbus.errors.find(access_denied), std::string::npos) << gdbus.errors;
    }
    expect_nothing_changed();
    // The service is unharmed and still serves root.
    QDBusMessage reply = call(QStringLiteral("getInterventionConfig"), {QString("blockip"), QString("command")});
    EXPECT_EQ(result_of(reply), 0);
    EXPECT_EQ(out_string(reply, 1), "/bin/true");
}

// An administrator may control the suite's services, and nothing else:
// whatever it sends as a unit name, systemctl never sees another unit or an option.
TEST_F(system_bus_policy, an_administrator_controls_only_the_suite_s_units)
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
        finished_program gdbus =
            call_as(administrator_->uid(), administrator_->gid(), administrator_->groups(), r.method, r.arguments);
        EXPECT_EQ(gdbus.exit_code, 0) << gdbus.errors;
        EXPECT_EQ(gdbus.output, r.output);
        EXPECT_EQ(systemctl_calls().size(), r.systemctl_calls);
    }
}

TEST_F(system_bus_policy, an_unprivileged_user_may_not_own_the_name)
{
    // Stop the root instance so that only the policy stands in the way.
    daemon_.terminate();
    ASSERT_TRUE(daemon_.waitForFinished(10000));
    finished_program impostor = run_as(nobody, nogroup, {}, QStringLiteral(VARDEX_DESKTOP_DAEMON), {}, daemon_environment());
    EXPECT_EQ(impostor.exit_code, 1);
}

// A bus that lets everyone call everything (a policy widened by mistake):
// the service still judges each caller from the bus's own credentials.
using open_bus_roles = caller_roles;

TEST_F(open_bus_roles, the_service_itself_refuses_a_watcher_s_changes)
{
    for (const method_call& c : every_method) {
        SCOPED_TRACE(c.method);
        finished_program gdbus = call_as(*watcher_, c);
        if (c.changes) {
            EXPECT_NE(gdbus.exit_code, 0);
            EXPECT_NE(gdbus.errors.find(access_denied + ": Only root and members of vardex-admin may call " +
                                        c.method + "."),
                      std::string::npos)
                << gdbus.errors;
        } else {
            EXPECT_EQ(gdbus.exit_code, 0) << gdbus.errors;
        }
    }
    expect_nothing_changed();
}

TEST_F(open_bus_roles, the_service_itself_refuses_everything_to_an_outsider)
{
    for (const method_call& c : every_method) {
        SCOPED_TRACE(c.method);
        finished_program gdbus = call_as(*outsider_, c);
        EXPECT_NE(gdbus.exit_code, 0);
        EXPECT_NE(gdbus.errors.find(access_denied + ": Only root and members of"), std::string::npos) << gdbus.errors;
    }
    // Groups given to the process alone count as the bus sees them: a process
    // that holds vardex-admin is an administrator, one that dropped it is not.
    finished_program dropped = call_as(administrator_->uid(), administrator_->gid(), {administrator_->gid()},
                                       "restartService", {"vardex-research"});
    EXPECT_NE(dropped.errors.find(access_denied), std::string::npos) << dropped.errors;
    expect_nothing_changed();
    EXPECT_NE(daemon_log().find("Refused restartService"), std::string::npos);
}

} // namespace
