#include "managed_units.hpp"

#include "libs/paths.hpp"

#include <QDebug>
#include <QFile>

namespace vardex::desktop {

namespace {

bool is_unit_name_character(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || QStringLiteral(":-_.\\@").contains(c);
}

// The suite's own units and the analysis engine vardex-research. A "/" would
// make systemctl read the name as a path to a unit file.
bool is_suite_unit(const QString& name)
{
    if (!name.startsWith(QLatin1String("vardex")))
        return false;
    for (QChar c : name) {
        if (!is_unit_name_character(c))
            return false;
    }
    return true;
}

QStringList listed_units()
{
    QFile list(QString::fromStdString(libs::root_path("/etc/vardex/managed-units")));
    if (!list.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList units;
    while (!list.atEnd()) {
        const QString line = QString::fromUtf8(list.readLine()).trimmed();
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
            units.append(line);
    }
    return units;
}

bool may_control(const QString& unit, const QStringList& listed)
{
    if (unit.isEmpty() || unit.startsWith(QLatin1Char('-')))
        return false;
    return is_suite_unit(unit) || listed.contains(unit);
}

} // namespace

bool may_control_units(const QStringList& units)
{
    const QStringList listed = listed_units();
    for (const QString& unit : units) {
        if (!may_control(unit, listed)) {
            // Quoted, so that control characters in the name cannot forge log lines.
            qDebug() << "Refused to control a unit the service does not manage:" << unit;
            return false;
        }
    }
    return true;
}

} // namespace vardex::desktop
