/*
 * Makes the temporary directory and the loopback listener a load needs, keeping the reason when
 * either fails, and removes the directory when destroyed.
 */
#include "load_site.hpp"

#include <unistd.h>

#include <filesystem>

load_site::load_site()
{
    // mkdtemp writes the chosen name into this array.
    char pattern[] = "/tmp/vardex-storm-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        problem_ = "cannot make a temporary directory";
    else
        directory_ = pattern;
    if (!listener_.ok())
        problem_ = "cannot listen on loopback";
}

load_site::~load_site()
{
    if (!directory_.empty())
        std::filesystem::remove_all(directory_);
}

load_target load_site::target(const load_kind& kind) const
{
    return {&kind, "vardex-bench-" + std::to_string(getpid()), directory_, listener_.address()};
}
