#include "shell_command.hpp"

#include <QDebug>
#include <QProcess>

namespace vardex::desktop {

namespace {

constexpr int command_limit_ms = 30000;

} // namespace

shell_result run_shell_command(const QString& command)
{
    shell_result result;
    QProcess process;
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    if (!process.waitForStarted(command_limit_ms)) {
        qDebug().noquote() << "Failed to start command:" << command;
        return result;
    }
    if (!process.waitForFinished(command_limit_ms)) {
        qDebug().noquote() << "Command execution timed out:" << command;
        return result;
    }
    result.output = QString::fromUtf8(process.readAllStandardOutput());
    result.errors = QString::fromUtf8(process.readAllStandardError());
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
        result.ok = true;
        return result;
    }
    qDebug().noquote() << QStringLiteral("Command failed (exit code %1): %2\nError: %3")
                              .arg(process.exitCode())
                              .arg(command, result.errors);
    return result;
}

} // namespace vardex::desktop
