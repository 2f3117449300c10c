#include "child_environment.hpp"

#include <cstdlib>

namespace vardex::intervention {

// Not /usr/local: Debian lets the group staff write there.
child_environment::child_environment() : entries_{"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}
{
    if (const char* language = std::getenv("LANG"))
        entries_.push_back(std::string("LANG=") + language);
    for (std::string& entry : entries_)
        pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
}

} // namespace vardex::intervention
