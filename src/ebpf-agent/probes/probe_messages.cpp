/*
 * Builds the loader's printed lines from an object's label, capitalized in the start and message
 * lines and unchanged in the map line.
 */
#include "ebpf-agent/probes/probe_messages.hpp"

#include <cctype>

namespace vardex::agent::probes {

namespace {

std::string titled(const char* label)
{
    std::string title = label;
    // toupper is undefined for negative char values, hence the cast; an empty label stays empty.
    if (!title.empty())
        title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
    return title;
}

} // namespace

std::string started_line(const probe_object& object)
{
    return "Start" + titled(object.label) + "BPFProg\n";
}

std::string received_line(const probe_object& object, int mask)
{
    return titled(object.label) + " Received message: " + std::to_string(mask) + "\n";
}

std::string map_updated_line(const probe_object& object)
{
    return std::string(object.label) + " update map ok\n";
}

} // namespace vardex::agent::probes
