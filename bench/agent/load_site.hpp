// Where a run's load goes: a temporary directory for the files it creates (removed at the
// end) and a loopback listener for its connects.
#pragma once

#include "storm_generator.hpp"

#include <string>

class load_site {
public:
    load_site();
    ~load_site();
    load_site(const load_site&) = delete;
    load_site& operator=(const load_site&) = delete;

    // Why no load can be made here; empty when it can.
    const std::string& problem() const { return problem_; }
    // Events of `kind`, marked with this process's id.
    load_target target(const load_kind& kind) const;

private:
    std::string directory_;
    loopback_listener listener_;
    std::string problem_;
};
