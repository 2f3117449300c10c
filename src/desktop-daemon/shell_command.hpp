#pragma once

#include <QString>

namespace vardex::desktop {

struct shell_result {
    bool ok = false;
    QString output;
    QString errors;
};

// Runs a pipeline through /bin/sh -c, allowing 30 s to start and 30 s to
// finish. Only fixed pipelines come here, never text from outside (a path or
// name read from a file or a tool goes to run_command as an argument); ok
// means it started, finished and exited with status 0. Failures are logged.
shell_result run_shell_command(const QString& command);

} // namespace vardex::desktop
