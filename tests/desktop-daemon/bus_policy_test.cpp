#include "desktop_fixture.hpp"

namespace {

// The bus behaves like the system bus (nothing may be owned or called unless a
// policy allows it) and includes the policy file installed with the service.
class system_bus_policy : public desktop_test {
protected:
    test_bus::policy bus_policy() const override { return test_bus::policy::system; }
    std::string included_policy() const override { return VARDEX_DESKTOP_POLICY; }

    void SetUp() override
    {
        desktop_test::SetUp();
        write_file("/etc/vardex/intervention.conf", "action \"blockip\" {\n    command = \"/bin/true\"\n}\n");
    }

    // Runs a program as the given user (setpriv), with the private bus as system bus.
    QProcess& run_as(const QString& user, const QString& program, const QStringList& arguments)
    {
        QStringList command{QStringLiteral("--reuid=") + user, QStringLiteral("--regid=") + user,
                            QStringLiteral("--clear-groups"), QStringLiteral("--"), program};
        command += arguments;
        process_.setProcessEnvironment(daemon_environment());
        process_.start(QStringLiteral("setpriv"), command);
        EXPECT_TRUE(process_.waitForFinished(60000));
        return process_;
    }

    QProcess& front_end_call(const QString& user)
    {
        return run_as(user, QStringLiteral("gdbus"),
                      {QStringLiteral("call"), QStringLiteral("--system"), QStringLiteral("--dest"),
                       QStringLiteral("com.talvo.vardex.desktop"), QStringLiteral("--object-path"),
                       QStringLiteral("/com/talvo/vardex/desktop"), QStringLiteral("--method"),
                       QStringLiteral("com.talvo.vardex.desktop.com.talvo.vardex.desktop.getInterventionConfig"),
                       QStringLiteral("blockip"), QStringLiteral("command")});
    }

    QProcess process_;
};

TEST_F(system_bus_policy, root_may_own_the_name_and_call_the_service)
{
    QProcess& gdbus = front_end_call(QStringLiteral("0"));
    EXPECT_EQ(gdbus.exitCode(), 0) << gdbus.readAllStandardError().toStdString();
    EXPECT_EQ(gdbus.readAllStandardOutput().trimmed().toStdString(), "(0, '/bin/true')");
}

TEST_F(system_bus_policy, an_unprivileged_user_is_refused)
{
    QProcess& gdbus = front_end_call(QStringLiteral("65534"));
    EXPECT_NE(gdbus.exitCode(), 0);
    EXPECT_NE(gdbus.readAllStandardError().indexOf("org.freedesktop.DBus.Error.AccessDenied"), -1);
    // The service is unharmed and still serves root.
    QDBusMessage reply = call(QStringLiteral("getInterventionConfig"), {QString("blockip"), QString("command")});
    EXPECT_EQ(result_of(reply), 0);
    EXPECT_EQ(out_string(reply, 1), "/bin/true");
}

TEST_F(system_bus_policy, an_unprivileged_user_may_not_own_the_name)
{
    // Stop the root instance so that only the policy stands in the way.
    daemon_.terminate();
    ASSERT_TRUE(daemon_.waitForFinished(10000));
    QProcess& impostor = run_as(QStringLiteral("65534"), QStringLiteral(VARDEX_DESKTOP_DAEMON), {});
    EXPECT_EQ(impostor.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(impostor.exitCode(), 1);
}

} // namespace
