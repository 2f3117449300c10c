/*
 * Runs a command line through /bin/sh and copies success, output and error text into the result.
 */
#include "shell_command.hpp"

#include "command_runner.hpp"

namespace vardex::desktop {

shell_result run_shell_command(const QString& command)
{
    const command_result run =
        run_command_logged(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command}, command);
    return {run.succeeded, run.output, run.errors};
}

} // namespace vardex::desktop
