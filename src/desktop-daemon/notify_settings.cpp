/*
 * Reads and changes three notification elements in the analysis engine's XML configuration. Both
 * directions parse the file anew through load_notify, so nothing is cached between calls; writing
 * alters the parsed tree, turns it into text in memory and hands that to replace_file.
 */
#include "notify_settings.hpp"

#include "engine_files.hpp"
#include "file_replace.hpp"
#include "libs/paths.hpp"

#include <pugixml.hpp>

#include <sstream>

namespace vardex::desktop {

namespace {

// The node returned is a handle into document, which must outlive it. A missing element on the way
// gives an empty node, on which child is harmless, so callers test only the result.
pugi::xml_node load_notify(pugi::xml_document& document, const std::string& path)
{
    if (!document.load_file(path.c_str()))
        return {};
    return document.child("ossec_config").child("alerts").child("notify");
}

// A missing element reads as an empty string, which write_notify_settings would refuse if it were
// handed back unchanged.
std::string text_of(const pugi::xml_node& notify, const char* name)
{
    return notify.child(name).text().as_string();
}

void set_text(pugi::xml_node& notify, const char* name, const std::string& value)
{
    pugi::xml_node leaf = notify.child(name);
    if (!leaf)
        leaf = notify.append_child(name);
    leaf.text().set(value.c_str());
}

} // namespace

int read_notify_settings(notify_settings& settings)
{
    pugi::xml_document document;
    pugi::xml_node notify = load_notify(document, libs::root_path(engine_configuration_path));
    if (!notify)
        return -1;
    settings = {text_of(notify, "notify_disabled"), text_of(notify, "notify_timeout"), text_of(notify, "notify_fold")};
    return 0;
}

int write_notify_settings(const notify_settings& settings)
{
    const std::string path = libs::root_path(engine_configuration_path);
    pugi::xml_document document;
    pugi::xml_node notify = load_notify(document, path);
    if (!notify)
        return -1;
    // Checked before the first set_text, so a refused call changes neither tree nor file.
    if (settings.disabled.empty() || settings.timeout.empty() || settings.fold.empty())
        return -1;
    set_text(notify, "notify_disabled", settings.disabled);
    set_text(notify, "notify_timeout", settings.timeout);
    set_text(notify, "notify_fold", settings.fold);

    std::ostringstream text;
    document.save(text, "", pugi::format_no_declaration);
    return replace_file(path, text.str()) ? 0 : -1;
}

} // namespace vardex::desktop
