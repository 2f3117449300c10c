#include "desktop_fixture.hpp"
#include "test_accounts.hpp"

#include <QCoreApplication>
#include <QDBusConnectionInterface>

#include <grp.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace fs = std::filesystem;

void ensure_core_application()
{
    // QCoreApplication keeps a reference to argc and uses argv for its whole life, so these have
    // to be static.
    static int argc = 1;
    static char name[] = "desktop_daemon_tests";
    static char* argv[] = {name, nullptr};
    // Kept for the whole program; Qt holds it in its own static pointer.
    if (QCoreApplication::instance() == nullptr)
        new QCoreApplication(argc, argv);
}

void desktop_test::SetUp()
{
    ensure_core_application();
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char directory[] = "/tmp/vardex-desktop-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    // Set only after mkdtemp succeeded; TearDown removes nothing while it is empty.
    root_ = directory;
    // Other users (nobody) must reach the bus socket inside.
    ASSERT_EQ(chmod(directory, 0755), 0);
    fs::create_directories(root_ + "/tmp");

    bus_ = std::make_unique<test_bus>(root_, bus_policy(), included_policy());

    static std::atomic<int> connections{0};
    // Qt keeps connections by name and would hand back an existing one, so each test gets its own:
    // client-1, client-2 and so on.
    const QString connection_name = QStringLiteral("client-%1").arg(++connections);
    client_ = QDBusConnection::connectToBus(bus_->address(), connection_name);
    ASSERT_TRUE(client_.isConnected()) << client_.lastError().message().toStdString();

    // Hook for what must exist before the daemon starts; bus and client are already usable.
    before_daemon();
    // A fatal assertion or skip inside the hook only leaves the hook, so SetUp has to stop by
    // itself.
    if (HasFatalFailure() || IsSkipped())
        return;
    QStringList command = daemon_command();
    daemon_.setProcessEnvironment(daemon_environment());
    daemon_.setStandardErrorFile(QString::fromStdString(path("/daemon.log")));
    // start() takes the list by reference, so it sees the arguments without the program name,
    // whichever parameter is evaluated first.
    daemon_.start(command.takeFirst(), command);
    ASSERT_TRUE(daemon_.waitForStarted(10000));
    const QString name = QStringLiteral("com.talvo.vardex.desktop");
    // A generous bound: only a daemon that hangs instead of owning the name reaches it.
    for (int waited_ms = 0; !client_.interface()->isServiceRegistered(name).value(); waited_ms += 20) {
        // Doubles as the pause between polls: it returns false after 20 ms while the daemon runs,
        // and true at once if it exits early.
        ASSERT_FALSE(daemon_.waitForFinished(20)) << "daemon exited: " << daemon_log();
        ASSERT_LT(waited_ms, 60000) << "daemon never owned the bus name";
    }
}

void desktop_test::TearDown()
{
    // Also runs after a failed SetUp or a test that stopped the daemon itself, so it may not be
    // running.
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.terminate();
        daemon_.waitForFinished(10000);
    }
    QDBusConnection::disconnectFromBus(client_.name());
    // The bus goes only after daemon and client have let go of it, and before the directory with
    // its socket is deleted.
    bus_.reset();
    if (!root_.empty())
        fs::remove_all(root_);
}

QDBusMessage desktop_test::call(const QString& method, const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("com.talvo.vardex.desktop"), QStringLiteral("/com/talvo/vardex/desktop"),
        QStringLiteral("com.talvo.vardex.desktop.com.talvo.vardex.desktop"), method);
    message.setArguments(arguments);
    return client_.call(message, QDBus::Block, 60000);
}

QProcessEnvironment desktop_test::daemon_environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VARDEX_ROOT"), QString::fromStdString(root_));
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus_->address());
    environment.insert(QStringLiteral("PATH"),
                       QString::fromStdString(root_ + "/bin:") + environment.value(QStringLiteral("PATH")));
    // Applied last, so a test can override any variable set above.
    for (const QString& key : extra_environment_.keys())
        environment.insert(key, extra_environment_.value(key));
    return environment;
}

void desktop_test::write_file(const std::string& relative, const std::string& text) const
{
    fs::create_directories(fs::path(path(relative)).parent_path());
    std::ofstream out(path(relative), std::ios::binary | std::ios::trunc);
    out << text;
}

std::string desktop_test::read_file(const std::string& relative) const
{
    // A missing file reads as an empty string, just like an empty one; tests that care have to
    // check existence too.
    std::ifstream in(path(relative), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The script keeps unit state as files: a directory makes a unit known, and the files active and
// enabled inside it are its flags. Every call is recorded first, each argument followed by a bar,
// as in "stop|vardex-research|". Verbs that change state check all units before touching one, so
// an unknown unit exits with 5 and changes nothing.
void desktop_test::install_systemctl() const
{
    write_file("/usr/bin/systemctl", R"(#!/bin/sh
units="$VARDEX_ROOT/units"
printf '%s|' "$@" >> "$VARDEX_ROOT/systemctl.calls"
echo >> "$VARDEX_ROOT/systemctl.calls"
verb=$1
shift
case "$verb" in
is-active)
    if [ -f "$units/$1/active" ]; then echo active; exit 0; fi
    echo inactive; exit 3 ;;
is-enabled)
    if [ -f "$units/$1/enabled" ]; then echo enabled; exit 0; fi
    if [ -d "$units/$1" ]; then echo disabled; exit 1; fi
    echo "Failed to get unit file state for $1.service: No such file or directory" >&2; exit 1 ;;
status)
    if [ -d "$units/$1" ]; then echo "* $1.service"; exit 0; fi
    echo "Unit $1.service could not be found." >&2; exit 4 ;;
start|stop|enable|disable|restart)
    for unit in "$@"; do
        if [ -z "$unit" ] || [ ! -d "$units/$unit" ]; then echo "Unit $unit.service not found." >&2; exit 5; fi
    done
    for unit in "$@"; do
        case "$verb" in
        start|restart) touch "$units/$unit/active" ;;
        stop) rm -f "$units/$unit/active" ;;
        enable) touch "$units/$unit/enabled" ;;
        disable) rm -f "$units/$unit/enabled" ;;
        esac
    done
    exit 0 ;;
esac
exit 1
)");
    // A file written through a stream isn't executable; others need the right too when another
    // user runs it.
    fs::permissions(path("/usr/bin/systemctl"), fs::perms::owner_all | fs::perms::group_read |
                                                    fs::perms::group_exec | fs::perms::others_read |
                                                    fs::perms::others_exec);
}

void desktop_test::add_unit(const std::string& unit, bool active, bool enabled) const
{
    fs::create_directories(path("/units/" + unit));
    if (active)
        write_file("/units/" + unit + "/active", "");
    if (enabled)
        write_file("/units/" + unit + "/enabled", "");
}

// Gives one entry per recorded line, oldest first, and an empty list if systemctl was never run.
std::vector<std::string> desktop_test::systemctl_calls() const
{
    std::vector<std::string> calls;
    std::istringstream in(read_file("/systemctl.calls"));
    for (std::string line; std::getline(in, line);)
        calls.push_back(line);
    return calls;
}

void desktop_test::install_intervention_daemon() const
{
    fs::create_directories(path("/usr/sbin"));
    // create_symlink throws if the link exists, so call this once per test.
    fs::create_symlink(VARDEX_INTERVENTION, path("/usr/sbin/vardex-intervention"));
}

gid_t vardex_group_id() { return ensure_group("vardex"); }

// Switches identity through setpriv, which needs root. An empty group list clears the
// supplementary groups, so the caller's own don't leak into the program; groups 1001 and 1002
// become "--groups=1001,1002".
finished_program run_as(uid_t user, gid_t group, const std::vector<gid_t>& groups, const QString& program,
                        const QStringList& arguments, const QProcessEnvironment& environment)
{
    QStringList command{QStringLiteral("--reuid=%1").arg(user), QStringLiteral("--regid=%1").arg(group)};
    if (groups.empty()) {
        command << QStringLiteral("--clear-groups");
    } else {
        QStringList ids;
        for (gid_t id : groups)
            ids << QString::number(id);
        command << QStringLiteral("--groups=") + ids.join(QLatin1Char(','));
    }
    // The double dash keeps setpriv from reading the program's options as its own.
    command << QStringLiteral("--") << program << arguments;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("setpriv"), command);
    EXPECT_TRUE(process.waitForFinished(60000));
    // A crash gives -1, which no normal exit code can equal.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput().toStdString(), process.readAllStandardError().toStdString()};
}

int result_of(const QDBusMessage& reply)
{
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    // The check above doesn't end the test, so -100 stands in as a result that no test expects.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return -100;
    return reply.arguments().at(0).toInt();
}

QString out_string(const QDBusMessage& reply, int index)
{
    // Index 0 is the result code, so the first out argument is 1. An index past the end gives an
    // empty string.
    return reply.arguments().value(index).toString();
}
