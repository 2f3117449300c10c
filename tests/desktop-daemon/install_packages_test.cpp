#include "desktop_fixture.hpp"
#include "install_errors.hpp"
#include "signal_recorder.hpp"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QThread>

namespace {

const QString desktop_service = QStringLiteral("com.talvo.vardex.desktop");
const QString desktop_path = QStringLiteral("/com/talvo/vardex/desktop");
const QString desktop_interface = QStringLiteral("com.talvo.vardex.desktop.com.talvo.vardex.desktop");

class install_packages : public desktop_test {
protected:
    // The upgrade service is on the bus before the desktop service starts.
    void before_daemon() override
    {
        upgrade_.setProcessEnvironment(daemon_environment());
        upgrade_.start(QStringLiteral(VARDEX_UPGRADE_STAND_IN), QStringList());
        ASSERT_TRUE(upgrade_.waitForStarted());
        for (int waited_ms = 0;
             !client_.interface()->isServiceRegistered(QStringLiteral("com.talvo.UpgradeStrategies")).value();
             waited_ms += 20) {
            ASSERT_FALSE(upgrade_.waitForFinished(20)) << "the upgrade stand-in exited";
            ASSERT_LT(waited_ms, 60000);
        }
        for (const char* name : {"installProgress", "installFinished"})
            ASSERT_TRUE(client_.connect(desktop_service, desktop_path, desktop_interface, name, &signals_,
                                        SLOT(record(QDBusMessage))));
    }
    void TearDown() override
    {
        upgrade_.terminate();
        upgrade_.waitForFinished();
        desktop_test::TearDown();
    }

    int install(const QStringList& packages) { return result_of(call("installPackages", {packages})); }

    // Relayed signals arrive after the call returns; they are read from the event queue.
    bool wait_for_signals(size_t count)
    {
        for (int waited_ms = 0; waited_ms < 30000; waited_ms += 20) {
            QCoreApplication::processEvents();
            if (signals_.messages.size() >= count)
                return true;
            QThread::msleep(20);
        }
        return false;
    }

    QProcess upgrade_;
    signal_recorder signals_;
};

TEST_F(install_packages, the_upgrade_answer_and_signals_are_relayed)
{
    const QStringList packages{"/var/cache/vardex-ai.deb", "#0203"};
    EXPECT_EQ(install(packages), 7);
    ASSERT_TRUE(wait_for_signals(2));

    const QDBusMessage& progress = signals_.messages.at(0);
    EXPECT_EQ(progress.member(), "installProgress");
    EXPECT_EQ(progress.arguments(), (QVariantList{40, QString("installing"), QString("/var/cache/vardex-ai.deb")}));

    const QDBusMessage& finished = signals_.messages.at(1);
    EXPECT_EQ(finished.member(), "installFinished");
    ASSERT_EQ(finished.arguments().size(), 4);
    EXPECT_EQ(finished.arguments().at(0).toInt(), 0); // success is sent as 0
    EXPECT_EQ(finished.arguments().at(1).toStringList(), packages);
    EXPECT_EQ(finished.arguments().at(2).toString(), "The network connection is abnormal");
    EXPECT_EQ(finished.arguments().at(3).toString(), "done");
}

TEST_F(install_packages, a_failure_with_an_unknown_code_is_relayed_as_1_and_unknown_error)
{
    EXPECT_EQ(install({"bad", "#0999"}), 7);
    ASSERT_TRUE(wait_for_signals(2));
    const QDBusMessage& finished = signals_.messages.at(1);
    EXPECT_EQ(finished.arguments().at(0).toInt(), 1);
    EXPECT_EQ(finished.arguments().at(2).toString(), "Unknown error");
}

TEST_F(install_packages, error_and_short_answers_give_their_codes)
{
    EXPECT_EQ(install({"fail"}), -1);
    EXPECT_EQ(install({"short-reply"}), -2);
}

using install_without_upgrade_service = desktop_test;

TEST_F(install_without_upgrade_service, installing_fails)
{
    EXPECT_EQ(result_of(call("installPackages", {QStringList{"/tmp/x.deb"}})), -1);
}

TEST(install_error_text, every_listed_code_has_its_text_and_others_are_unknown)
{
    const std::pair<const char*, const char*> rows[] = {
        {"#0200", "The package operation is abnormal"},
        {"#0202", "Unable to delete system critical packages"},
        {"#0203", "The network connection is abnormal"},
        {"#0204", "Insufficient disk space"},
        {"#0208", "The device is running low on battery"},
        {"#0209", "The package does not exist"},
        {"#0219", "Dependencies are not satisfied"},
        {"#0201", "Unknown error"},
        {"0203", "Unknown error"},
        {"", "Unknown error"},
    };
    for (const auto& [code, text] : rows)
        EXPECT_EQ(vardex::desktop::install_error_text(code), text) << code;
}

} // namespace
