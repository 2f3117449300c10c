#include "desktop_fixture.hpp"
#include "install_errors.hpp"
#include "signal_recorder.hpp"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace {

const QString desktop_service = QStringLiteral("com.talvo.vardex.desktop");
const QString desktop_path = QStringLiteral("/com/talvo/vardex/desktop");
// The subscription matches on this exact string, in which the service name occurs twice, so
// desktop_service cannot stand in for it.
const QString desktop_interface = QStringLiteral("com.talvo.vardex.desktop.com.talvo.vardex.desktop");

class install_packages : public desktop_test {
protected:
    // The upgrade service is on the bus before the desktop service starts.
    void before_daemon() override
    {
        upgrade_.setProcessEnvironment(daemon_environment());
        upgrade_.start(QStringLiteral(VARDEX_UPGRADE_STAND_IN), QStringList());
        ASSERT_TRUE(upgrade_.waitForStarted());
        // A started process does not own its bus name yet, so the name is polled for up to 60 s.
        // waitForFinished(20) is both the pause between polls and the check for an early exit: it
        // returns false while the process still runs.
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
        // Waiting after terminate() reaps the process; a QProcess destroyed while its program
        // still runs warns and kills it.
        upgrade_.terminate();
        upgrade_.waitForFinished();
        desktop_test::TearDown();
    }

    int install(const QStringList& packages) { return result_of(call("installPackages", {packages})); }

    // A package file root owns and only root may change, below the test's root.
    QString package(const std::string& name, mode_t mode = 0644, uid_t owner = 0) const
    {
        const std::string relative = "/packages/" + name;
        write_file(relative, "package");
        // EXPECT is used because ASSERT needs a function returning void. The chmod sets the exact
        // bits, which the umask would otherwise cut: under 022 a file created with 0664 ends up as
        // 0644.
        EXPECT_EQ(chown(path(relative).c_str(), owner, 0), 0);
        EXPECT_EQ(chmod(path(relative).c_str(), mode), 0);
        return QString::fromStdString(path(relative));
    }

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
    // The second file's name decides the text in the finished signal: "#0203" is a listed code and
    // gives its text, while "#0999" in the next test is not listed and gives "Unknown error".
    const QStringList packages{package("vardex-ai.deb"), package("#0203")};
    EXPECT_EQ(install(packages), 7);
    ASSERT_TRUE(wait_for_signals(2));

    const QDBusMessage& progress = signals_.messages.at(0);
    EXPECT_EQ(progress.member(), "installProgress");
    EXPECT_EQ(progress.arguments(), (QVariantList{40, QString("installing"), packages.at(0)}));

    const QDBusMessage& finished = signals_.messages.at(1);
    EXPECT_EQ(finished.member(), "installFinished");
    // This must stop the test, since at() below may not be called past the end of the list.
    ASSERT_EQ(finished.arguments().size(), 4);
    EXPECT_EQ(finished.arguments().at(0).toInt(), 0); // success is sent as 0
    EXPECT_EQ(finished.arguments().at(1).toStringList(), packages);
    EXPECT_EQ(finished.arguments().at(2).toString(), "The network connection is abnormal");
    EXPECT_EQ(finished.arguments().at(3).toString(), "done");
}

TEST_F(install_packages, a_failure_with_an_unknown_code_is_relayed_as_1_and_unknown_error)
{
    EXPECT_EQ(install({package("bad"), package("#0999")}), 7);
    ASSERT_TRUE(wait_for_signals(2));
    const QDBusMessage& finished = signals_.messages.at(1);
    EXPECT_EQ(finished.arguments().at(0).toInt(), 1);
    EXPECT_EQ(finished.arguments().at(2).toString(), "Unknown error");
}

// The desktop service replies normally in both cases, as result_of fails the test on an error
// reply: an error from the upgrade service becomes -1, an answer that is too short -2.
TEST_F(install_packages, error_and_short_answers_give_their_codes)
{
    EXPECT_EQ(install({package("fail")}), -1);
    EXPECT_EQ(install({package("short-reply")}), -2);
}

// The upgrade service installs as root whatever it finds at the paths: a file
// that someone else could write or swap never reaches it.
TEST_F(install_packages, only_files_no_one_but_root_can_change_are_handed_on)
{
    const QString good = package("good.deb");
    std::filesystem::create_directories(path("/packages/users"));
    // root.deb in this directory will be root's own with mode 0644, so the directory's owner is
    // the only ground for refusing it.
    ASSERT_EQ(chown(path("/packages/users").c_str(), 65534, 65534), 0);
    std::filesystem::create_symlink(good.toStdString(), path("/packages/link.deb"));
    struct row {
        const char* what;
        QStringList packages;
    };
    // Building the array creates the files of its rows, before the first call. The last row shows
    // that one bad file refuses the whole list, including the good one.
    const row rows[] = {
        {"owned by a user", {package("users.deb", 0644, 65534)}},
        {"group-writable", {package("group.deb", 0664)}},
        {"writable by others", {package("others.deb", 0646)}},
        {"a symbolic link to a good file", {QString::fromStdString(path("/packages/link.deb"))}},
        {"in a directory a user owns", {package("users/root.deb")}},
        {"a relative path", {QStringLiteral("packages/good.deb")}},
        {"missing", {QString::fromStdString(path("/packages/absent.deb"))}},
        {"one bad among good ones", {good, package("users2.deb", 0644, 65534)}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(install(r.packages), -1);
    }
    // Had any refused list reached the upgrade service, its signals would come first.
    EXPECT_EQ(install({good}), 7);
    ASSERT_TRUE(wait_for_signals(2));
    EXPECT_EQ(signals_.messages.at(0).arguments().value(2).toString(), good);
    EXPECT_NE(daemon_log().find("Refused to install"), std::string::npos);
}

using install_without_upgrade_service = desktop_test;

TEST_F(install_without_upgrade_service, installing_fails)
{
    write_file("/packages/x.deb", "package"); // a file the service would hand on
    EXPECT_EQ(result_of(call("installPackages", {QStringList{QString::fromStdString(path("/packages/x.deb"))}})), -1);
}

TEST(install_error_text, every_listed_code_has_its_text_and_others_are_unknown)
{
    // The "#" belongs to the code: "#0203" has a text, "0203" has none.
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
