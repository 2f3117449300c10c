/*
 * Fetches two counts as text, one from the engine's state file and one from the detector's script.
 * Neither is checked to be a number, so a return of 0 can come with an empty or other text.
 */
#include "counters.hpp"

#include "ai_detector.hpp"
#include "engine_files.hpp"
#include "libs/paths.hpp"
#include "command_runner.hpp"

#include <QFileInfo>

#include <fstream>

namespace vardex::desktop {

int read_event_total(std::string& count)
{
    std::ifstream in(libs::root_path(engine_state_path));
    if (!in)
        return -1;
    count.clear();
    for (std::string line; std::getline(in, line);) {
        size_t name = line.find("events_processed");
        if (name == std::string::npos)
            continue;
        size_t open = line.find("='", name);
        if (open == std::string::npos)
            continue;
        size_t close = line.find('\'', open + 2);
        if (close == std::string::npos)
            continue;
        // For events_processed='1234' open is 16 and close is 22, so 22 - 16 - 2 = 4 characters
        // are taken from position 18.
        count.assign(line, open + 2, close - open - 2);
        break;
    }
    return 0;
}

int read_inference_count(std::string& count)
{
    // Set first, so that a missing script and a failed run both leave "0".
    count = "0";
    const QString script = ai_count_script_path();
    if (script.isEmpty() || !QFileInfo::exists(script))
        return -1;
    // The path comes from the container tool's output: an argument after "--",
    // never shell text or an option.
    const QString python = QString::fromStdString(libs::root_path("/usr/bin/python3"));
    const command_result result =
        run_command_logged(python, {QStringLiteral("--"), script}, python + QLatin1Char(' ') + script);
    if (result.succeeded) {
        QString output = result.output;
        if (output.endsWith(QLatin1Char('\n')))
            output.chop(1);
        count = output.toStdString();
    }
    return 0;
}

} // namespace vardex::desktop
