#pragma once

#include <QString>
#include <QStringList>

namespace vardex::desktop {

struct command_result {
    bool started = false;
    bool finished = false;
    bool succeeded = false; // finished normally with exit status 0
    int exit_code = -1;
    QString output;
    QString errors;
};

// Starts the program with the argument list (no shell in between), allowing
// 30 s to start and 30 s to finish; one still running then is killed. A start
// or finish that did not happen is logged with `shown` naming the command.
command_result run_command(const QString& program, const QStringList& arguments, const QString& shown);

// The same, also logging a command that finished and failed, with its exit
// code and its standard error.
command_result run_command_logged(const QString& program, const QStringList& arguments, const QString& shown);

} // namespace vardex::desktop
