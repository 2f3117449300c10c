#pragma once

#include <QString>
#include <QStringList>

namespace vardex::desktop {

// systemd units through /usr/bin/systemctl, started directly (no shell) and
// given 30 s to finish. Only units that may_control_units admits reach it;
// any other name gives -1 without running systemctl.

// 0 when systemctl ran within 30 s and exited with status 0, else -1.
int run_systemctl(const QStringList& arguments);

// Type 0: 1 if active; type 1: 1 if enabled; type 2: 1 if systemctl's status
// prints anything, 2 if not; otherwise 0, or -1 when systemctl did not run or
// finish. The type must already be checked (0 to 2).
int unit_state(const QString& unit, int type);

// Start (status 1) or stop (0) for type 0, enable or disable for type 1, of
// every unit in the space-separated list. Status and type must be checked.
int switch_units(const QString& units, int status, int type);

int restart_unit(const QString& unit);

} // namespace vardex::desktop
