#include "intervention_settings.hpp"

#include "block_timeout.hpp"
#include "file_replace.hpp"
#include "intervention_check.hpp"
#include "intervention_text.hpp"
#include "libs/paths.hpp"

namespace vardex::desktop {

namespace {

constexpr std::string_view block_timeout_field = "blockip_timeout";

std::string configuration_path()
{
    return libs::root_path("/etc/vardex/intervention.conf");
}

std::string block_timeout_text(int seconds)
{
    if (seconds == 0)
        return {};
    if (seconds == -2)
        return "-1";
    return std::to_string(seconds) + "s";
}

} // namespace

int get_intervention_field(std::string_view action, std::string_view field, std::string& value)
{
    if (action.empty() || field.empty())
        return -1;
    if (field == block_timeout_field) {
        int seconds = 0;
        if (get_block_timeout(seconds) != 0)
            return -1;
        value = block_timeout_text(seconds);
        return 0;
    }
    auto text = read_whole_file(configuration_path());
    if (!text)
        return -1;
    value = read_field_value(*text, action, field);
    return 0;
}

int set_intervention_field(std::string_view action, std::string_view field, std::string_view value)
{
    if (action.empty() || field.empty())
        return -1;
    if (field == block_timeout_field)
        return set_block_timeout(value);
    // The intervention daemon runs what this file says as root: a value that
    // could close its quotes or start a new line is never written.
    if (!is_storable_field_value(value))
        return -1;
    const std::string path = configuration_path();
    auto text = read_whole_file(path);
    if (!text)
        return -1;
    auto edited = replace_field_value(*text, action, field, value);
    if (!edited)
        return -1;
    // What the daemon would refuse at its next start is never put in place.
    return replace_file(path, *edited, intervention_daemon_accepts) ? 0 : -1;
}

} // namespace vardex::desktop
