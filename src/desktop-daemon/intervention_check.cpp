#include "intervention_check.hpp"

#include "command_runner.hpp"
#include "libs/paths.hpp"

namespace vardex::desktop {

bool intervention_daemon_accepts(const std::string& path)
{
    // The daemon's own reader decides: the two programs share no parsing code.
    const QString daemon = QString::fromStdString(libs::root_path("/usr/sbin/vardex-intervention"));
    const QString candidate = QString::fromStdString(path);
    return run_command_logged(daemon, {QStringLiteral("-C"), QStringLiteral("-c"), candidate},
                              daemon + QStringLiteral(" -C -c ") + candidate)
        .succeeded;
}

} // namespace vardex::desktop
