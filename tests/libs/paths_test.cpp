#include "libs/paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

using vardex::libs::root_path;

// Restores VARDEX_ROOT after each case.
class root_env {
public:
    explicit root_env(const char* value)
    {
        if (const char* old = std::getenv("VARDEX_ROOT"))
            saved_ = old;
        if (value)
            setenv("VARDEX_ROOT", value, 1);
        else
            unsetenv("VARDEX_ROOT");
    }
    ~root_env()
    {
        if (saved_)
            setenv("VARDEX_ROOT", saved_->c_str(), 1);
        else
            unsetenv("VARDEX_ROOT");
    }

private:
    std::optional<std::string> saved_;
};

TEST(root_path, prefixes_only_when_set_and_non_empty)
{
    struct row {
        const char* root;
        const char* expected;
    };
    const row rows[] = {
        {nullptr, "/etc/vardex/intervention.conf"},
        {"", "/etc/vardex/intervention.conf"},
        {"/tmp/r", "/tmp/r/etc/vardex/intervention.conf"},
        {"/tmp/r/", "/tmp/r/etc/vardex/intervention.conf"},
        {"/", "/etc/vardex/intervention.conf"},
    };
    for (const row& r : rows) {
        root_env env(r.root);
        EXPECT_EQ(root_path("/etc/vardex/intervention.conf"), r.expected) << (r.root ? r.root : "(unset)");
    }
}

} // namespace
