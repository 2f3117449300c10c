/*
 * Queries and switches systemd units by running systemctl. unit_state, switch_units and
 * restart_unit first put the names to may_control_units and then build the arguments;
 * run_systemctl makes no such check, so a caller passing it unit names must have done so.
 */
#include "service_control.hpp"

#include "command_runner.hpp"
#include "libs/paths.hpp"
#include "managed_units.hpp"

namespace vardex::desktop {

namespace {

command_result systemctl(const QStringList& arguments)
{
    return run_command(QString::fromStdString(libs::root_path("/usr/bin/systemctl")), arguments,
                       QStringLiteral("systemctl ") + arguments.join(QLatin1Char(' ')));
}

QString first_line(const QString& output)
{
    QString line = output.section(QLatin1Char('\n'), 0, 0);
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    return line;
}

} // namespace

int run_systemctl(const QStringList& arguments)
{
    return systemctl(arguments).succeeded ? 0 : -1;
}

int unit_state(const QString& unit, int type)
{
    static const char* const verbs[] = {"is-active", "is-enabled", "status"};
    if (!may_control_units({unit}))
        return -1;
    const command_result result = systemctl({QString::fromLatin1(verbs[type]), unit});
    // Tests finished rather than succeeded: systemctl exits with a non-zero status for an inactive
    // or disabled unit, and that is an answer, not a failure.
    if (!result.finished)
        return -1;
    const QString line = first_line(result.output);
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
    // Indexed by type, then status: type 1 with status 0 gives "disable".
    static const char* const verbs[2][2] = {{"stop", "start"}, {"disable", "enable"}};
    // Two spaces in a row yield an empty name, which may_control_units refuses, so then no unit of
    // the list is switched.
    const QStringList names = units.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    if (!may_control_units(names))
        return -1;
    return run_systemctl(QStringList{QString::fromLatin1(verbs[type][status])} + names);
}

int restart_unit(const QString& unit)
{
    if (!may_control_units({unit}))
        return -1;
    return run_systemctl({QStringLiteral("restart"), unit});
}

} // namespace vardex::desktop
