/*
 * Queries and controls the detector application by running tovarin and ps through the shell and
 * searching their output for fixed words. The two path lookups share one helper, and starting the
 * application also consults its configuration, which is itself found through such a lookup. No
 * result is kept between calls, so each call runs its commands again.
 */
#include "ai_detector.hpp"

#include "ai_config.hpp"
#include "network_checks.hpp"
#include "shell_command.hpp"

namespace vardex::desktop {

namespace {

const QString application_id = QStringLiteral("vardex.net.ai");
const QString inference_program = QStringLiteral("/opt/apps/vardex.net.ai/files/bin/vardex_inference");

int container_result(const shell_result& result)
{
    return !result.ok || result.output.contains(QLatin1String("failed")) ? -1 : 0;
}

// A file that tovarin lists for the application on a line holding the word.
QString ai_app_file(const QString& word)
{
    // The word becomes unquoted shell text, so it must stay a plain constant, as it is in both
    // callers.
    shell_result result = run_shell_command(QStringLiteral("tovarin info -L vardex.net.ai | grep ") + word);
    if (!result.ok)
        return {};
    QString path = result.output;
    if (path.endsWith(QLatin1Char('\n')))
        path.chop(1);
    return path.contains(application_id) ? path : QString();
}

} // namespace

QString ai_config_path()
{
    return ai_app_file(QStringLiteral("config.yaml"));
}

QString ai_count_script_path()
{
    return ai_app_file(QStringLiteral("getCount"));
}

int ai_app_status()
{
    shell_result installed = run_shell_command(QStringLiteral("tovarin list | grep vardex.net.ai"));
    if (!installed.ok || !installed.output.contains(application_id))
        return 2;
    shell_result running = run_shell_command(QStringLiteral("ps -aux | grep vardex_inference"));
    // The grep process can list itself with the short name, so only the full program path counts
    // as running.
    return running.ok && running.output.contains(inference_program) ? 1 : 0;
}

int ai_app_control(int status)
{
    if (status == 0)
        return container_result(run_shell_command(QStringLiteral("tovarin kill vardex.net.ai")));
    if (!has_network_interface())
        return -2;
    std::string dga;
    // A failed read leaves dga empty, which counts as detection off and skips the reachability
    // test.
    read_ai_setting("dga_detect", dga);
    if (dga == "1" && !internet_reachable())
        return -3;
    return container_result(run_shell_command(QStringLiteral("tovarin run vardex.net.ai &")));
}

} // namespace vardex::desktop
