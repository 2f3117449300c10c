#pragma once

#include <QStringList>

namespace vardex::desktop {

// Units the service may query and switch: names beginning with "vardex" made
// of systemd's unit-name characters, and those an administrator lists, one a
// line, in /etc/vardex/managed-units. Never an empty name or one beginning
// with "-" (systemctl would take it as an option). When one of the names is
// refused, one line naming it is logged and the answer is false.
bool may_control_units(const QStringList& units);

} // namespace vardex::desktop
