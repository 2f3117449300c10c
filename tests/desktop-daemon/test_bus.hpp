#pragma once

#include <QProcess>
#include <QString>

#include <string>

// A private dbus-daemon for one test, listening on a socket inside the test's
// directory. Policy "open" admits everyone to everything (like a session bus);
// "system" mirrors the system bus defaults (own and call nothing unless a
// policy file punches a hole) and includes the given policy file.
class test_bus {
public:
    enum class policy { open, system };

    test_bus(const std::string& directory, policy kind, const std::string& included_policy = {});
    ~test_bus();

    test_bus(const test_bus&) = delete;
    test_bus& operator=(const test_bus&) = delete;

    // "unix:path=..." of the running bus.
    const QString& address() const { return address_; }

private:
    QProcess process_;
    QString address_;
};
