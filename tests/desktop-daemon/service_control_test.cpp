#include "desktop_fixture.hpp"

#include <filesystem>

namespace {

class service_control : public desktop_test {
protected:
    void SetUp() override
    {
        desktop_test::SetUp();
        install_systemctl();
        add_unit("vardex-research", true, true);
        add_unit("other", false, false);
        add_unit("a", false, false);
        add_unit("b", false, false);
    }

    int get_status(const QString& unit, int type) { return result_of(call("getServiceStatus", {unit, type})); }
    int set_status(const QString& units, int status, int type)
    {
        return result_of(call("setServiceStatus", {units, status, type}));
    }
};

TEST_F(service_control, status_queries_read_the_first_line_of_systemctl)
{
    struct row {
        const char* unit;
        int type;
        int expected;
        const char* call;
    };
    const row rows[] = {
        {"vardex-research", 0, 1, "is-active|vardex-research|"},
        {"vardex-research", 1, 1, "is-enabled|vardex-research|"},
        {"vardex-research", 2, 1, "status|vardex-research|"},
        {"other", 0, 0, "is-active|other|"},
        {"other", 1, 0, "is-enabled|other|"},
        {"other", 2, 1, "status|other|"},
        {"no-such-unit", 0, 0, "is-active|no-such-unit|"},
        {"no-such-unit", 1, 0, "is-enabled|no-such-unit|"},
        {"no-such-unit", 2, 2, "status|no-such-unit|"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.unit) + " type " + std::to_string(r.type));
        EXPECT_EQ(get_status(r.unit, r.type), r.expected);
        EXPECT_EQ(systemctl_calls().back(), r.call);
    }
}

TEST_F(service_control, stopping_and_starting_a_unit_shows_in_its_state)
{
    EXPECT_EQ(set_status("vardex-research", 0, 0), 0);
    EXPECT_EQ(get_status("vardex-research", 0), 0);
    EXPECT_EQ(set_status("vardex-research", 1, 0), 0);
    EXPECT_EQ(get_status("vardex-research", 0), 1);
    EXPECT_EQ(set_status("vardex-research", 0, 1), 0);
    EXPECT_EQ(get_status("vardex-research", 1), 0);
}

TEST_F(service_control, switching_splits_the_name_at_every_space)
{
    struct row {
        const char* units;
        int status;
        int type;
        int expected;
        const char* call;
    };
    const row rows[] = {
        {"a", 1, 0, 0, "start|a|"},
        {"a", 0, 0, 0, "stop|a|"},
        {"a", 1, 1, 0, "enable|a|"},
        {"a", 0, 1, 0, "disable|a|"},
        {"a b", 1, 1, 0, "enable|a|b|"},
        {"a b other", 0, 0, 0, "stop|a|b|other|"},
        {"a  b", 1, 1, -1, "enable|a||b|"},
        {"a b ", 1, 0, -1, "start|a|b||"},
        {"no-such-unit", 1, 0, -1, "start|no-such-unit|"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.units);
        EXPECT_EQ(set_status(r.units, r.status, r.type), r.expected);
        EXPECT_EQ(systemctl_calls().back(), r.call);
    }
}

TEST_F(service_control, restart_passes_the_name_as_one_argument)
{
    struct row {
        const char* unit;
        int expected;
        const char* call;
    };
    const row rows[] = {
        {"vardex-research", 0, "restart|vardex-research|"},
        {"a b", -1, "restart|a b|"},
        {"vardex.net.ai", -1, "restart|vardex.net.ai|"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.unit);
        EXPECT_EQ(result_of(call("restartService", {QString(r.unit)})), r.expected);
        EXPECT_EQ(systemctl_calls().back(), r.call);
    }
}

TEST_F(service_control, a_missing_systemctl_fails_every_method)
{
    std::filesystem::remove(path("/usr/bin/systemctl"));
    EXPECT_EQ(get_status("vardex-research", 0), -1);
    EXPECT_EQ(set_status("vardex-research", 1, 0), -1);
    EXPECT_EQ(result_of(call("restartService", {QString("vardex-research")})), -1);
}

TEST_F(service_control, a_crashing_systemctl_fails_a_switch)
{
    write_file("/usr/bin/systemctl", "#!/bin/sh\nkill -SEGV $$\n");
    EXPECT_EQ(set_status("vardex-research", 1, 0), -1);
    EXPECT_EQ(result_of(call("restartService", {QString("vardex-research")})), -1);
}

TEST_F(service_control, the_detector_name_never_reaches_systemctl_for_status)
{
    // The type is not examined for the detector: 5 is not refused.
    QDBusMessage reply = call("getServiceStatus", {QString("vardex.net.ai"), 5});
    EXPECT_EQ(result_of(reply), 2); // no container tool here: not installed
    call("setServiceStatus", {QString("vardex.net.ai"), 0, 1});
    EXPECT_TRUE(systemctl_calls().empty());
}

} // namespace
