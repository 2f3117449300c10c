/*
 * Runs one external program synchronously and reports how far it got through the flags of
 * command_result, which keep their failure defaults until each stage is passed. The caller is
 * blocked meanwhile, for up to about 90 s if the start, the run and the wait after a kill each use
 * their full 30 s.
 */
#include "command_runner.hpp"

#include <QDebug>
#include <QProcess>

namespace vardex::desktop {

namespace {

constexpr int command_limit_ms = 30000;

} // namespace

command_result run_command(const QString& program, const QStringList& arguments, const QString& shown)
{
    command_result result;
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(command_limit_ms)) {
        qDebug().noquote() << "Failed to start command:" << shown;
        return result;
    }
    result.started = true;
    if (!process.waitForFinished(command_limit_ms)) {
        qDebug().noquote() << "Command execution timed out:" << shown;
        process.kill();
        process.waitForFinished(command_limit_ms);
        return result;
    }
    result.finished = true;
    result.exit_code = process.exitCode();
    // The exit code means nothing after a crash, so the exit status is tested as well.
    result.succeeded = process.exitStatus() == QProcess::NormalExit && result.exit_code == 0;
    result.output = QString::fromUtf8(process.readAllStandardOutput());
    result.errors = QString::fromUtf8(process.readAllStandardError());
    return result;
}

command_result run_command_logged(const QString& program, const QStringList& arguments, const QString& shown)
{
    command_result result = run_command(program, arguments, shown);
    // Unfinished commands were already logged by run_command. The last two texts go in through one
    // arg call, so a "%3" inside the command is not taken for a placeholder.
    if (result.finished && !result.succeeded)
        qDebug().noquote() << QStringLiteral("Command failed (exit code %1): %2\nError: %3")
                                  .arg(result.exit_code)
                                  .arg(shown, result.errors);
    return result;
}

} // namespace vardex::desktop
