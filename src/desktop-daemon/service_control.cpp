#include "service_control.hpp"

#include "libs/paths.hpp"

#include <QProcess>

namespace vardex::desktop {

namespace {

constexpr int systemctl_limit_ms = 30000;

QString systemctl_path()
{
    return QString::fromStdString(libs::root_path("/usr/bin/systemctl"));
}

QString first_line(QProcess& process)
{
    QString line = QString::fromUtf8(process.readLine());
    if (line.endsWith(QLatin1Char('\n')))
        line.chop(1);
    return line;
}

} // namespace

int run_systemctl(const QStringList& arguments)
{
    QProcess process;
    process.start(systemctl_path(), arguments);
    bool finished = process.waitForFinished(systemctl_limit_ms);
    int result = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 ? 0 : -1;
    process.close();
    return result;
}

int unit_state(const QString& unit, int type)
{
    static const char* const verbs[] = {"is-active", "is-enabled", "status"};
    QProcess process;
    process.start(systemctl_path(), {QString::fromLatin1(verbs[type]), unit}, QIODevice::ReadOnly | QIODevice::Text);
    if (!process.waitForStarted(systemctl_limit_ms) || !process.waitForFinished(-1))
        return -1;
    const QString line = first_line(process);
    switch (type) {
    case 0:
        return line == QLatin1String("active") ? 1 : 0;
    case 1:
        return line == QLatin1String("enabled") ? 1 : 0;
    default:
        return line.isEmpty() ? 2 : 1;
    }
}

int switch_units(const QString& units, int status, int type)
{
    static const char* const verbs[2][2] = {{"stop", "start"}, {"disable", "enable"}};
    QStringList arguments{QString::fromLatin1(verbs[type][status])};
    arguments += units.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    return run_systemctl(arguments);
}

int restart_unit(const QString& unit)
{
    return run_systemctl({QStringLiteral("restart"), unit});
}

} // namespace vardex::desktop
