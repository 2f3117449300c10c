/*
 * Drives the desktop service's unit calls over the bus and checks each one from two sides: the
 * number it returns, and the systemctl command line recorded while it ran. The fixture gives every
 * test four units and a list of managed ones. Some tests then take away the list or replace
 * systemctl to reach the failure paths. A refused name and a failed command both come back as -1,
 * so the recorded calls and the daemon log are what tell the two apart.
 */
#include "desktop_fixture.hpp"

#include <filesystem>

#include <csignal>

namespace {

class service_control : public desktop_test {
protected:
    void SetUp() override
    {
        desktop_test::SetUp();
        install_systemctl();
        // The flags are the unit's starting state: status types 0 and 1 answer 1 for
        // vardex-research and 0 for the other three.
        add_unit("vardex-research", true, true);
        add_unit("other", false, false);
        add_unit("a", false, false);
        add_unit("b", false, false);
        // The administrator's own units besides the suite's; listing an option does not make it one.
        write_file("/etc/vardex/managed-units", "# units the desktop service manages\na\n  b  \n\nother\n-h\n");
    }

    // Counts over the whole log, so a test compares it with a running total. The search resumes
    // one character after each hit, so no hit is counted twice.
    size_t refusals() const
    {
        const std::string log = daemon_log();
        size_t count = 0;
        for (size_t at = log.find("Refused to control"); at != std::string::npos;
             at = log.find("Refused to control", at + 1))
            ++count;
        return count;
    }

    int get_status(const QString& unit, int type) { return result_of(call("getServiceStatus", {unit, type})); }
    // The type picks the pair of verbs and the status picks one of the pair: 1 with type 0 is
    // start, 0 with type 0 is stop, 1 with type 1 is enable and 0 with type 1 is disable.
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
    // Type 2 tells whether the unit exists, not whether it runs: other is inactive and still gives
    // 1, while an unknown unit gives 2. Types 0 and 1 give 0 for an unknown unit, the same as for
    // one that is off.
    const row rows[] = {
        {"vardex-research", 0, 1, "is-active|vardex-research|"},
        {"vardex-research", 1, 1, "is-enabled|vardex-research|"},
        {"vardex-research", 2, 1, "status|vardex-research|"},
        {"other", 0, 0, "is-active|other|"},
        {"other", 1, 0, "is-enabled|other|"},
        {"other", 2, 1, "status|other|"},
        {"vardex-no-such-unit", 0, 0, "is-active|vardex-no-such-unit|"},
        {"vardex-no-such-unit", 1, 0, "is-enabled|vardex-no-such-unit|"},
        {"vardex-no-such-unit", 2, 2, "status|vardex-no-such-unit|"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.unit) + " type " + std::to_string(r.type));
        EXPECT_EQ(get_status(r.unit, r.type), r.expected);
        // Calls pile up over the rows, so only the last one belongs to this row. Each argument
        // ends in a bar, which shows where one argument stops and the next begins.
        EXPECT_EQ(systemctl_calls().back(), r.call);
    }
}

// A switch returns 0 for success, not the new state, so a query has to follow each one: starting
// returns 0 and the query after it gives 1.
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
    // Unit b works although the list indents it. The last row passes the name check without being
    // listed, so systemctl does run, and the -1 comes from its failure rather than from a refusal.
    const row rows[] = {
        {"a", 1, 0, 0, "start|a|"},
        {"a", 0, 0, 0, "stop|a|"},
        {"a", 1, 1, 0, "enable|a|"},
        {"a", 0, 1, 0, "disable|a|"},
        {"a b", 1, 1, 0, "enable|a|b|"},
        {"a b other", 0, 0, 0, "stop|a|b|other|"},
        {"vardex-research a", 0, 1, 0, "disable|vardex-research|a|"},
        {"vardex-no-such-unit", 1, 0, -1, "start|vardex-no-such-unit|"},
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
    // No unit vardex.net.ai was added, so its restart reaches systemctl and fails there.
    const row rows[] = {
        {"vardex-research", 0, "restart|vardex-research|"},
        {"vardex.net.ai", -1, "restart|vardex.net.ai|"},
        {"a", 0, "restart|a|"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.unit);
        EXPECT_EQ(result_of(call("restartService", {QString(r.unit)})), r.expected);
        EXPECT_EQ(systemctl_calls().back(), r.call);
    }
}

// Every name that is not one of the suite's units or listed is refused before
// systemctl runs, with one log line.
TEST_F(service_control, units_outside_the_managed_ones_never_reach_systemctl)
{
    struct row {
        const char* what;
        const char* method;
        QVariantList arguments;
    };
    // One bad piece refuses the whole call, so the good units named beside it are not touched
    // either. Splitting at every space turns "a  b" into a, an empty piece and b, and the empty
    // piece is refused like any other unknown name. Restart does not split, so there the name with
    // a space is looked up whole.
    const row rows[] = {
        {"poweroff behind an option", "setServiceStatus", {"--now poweroff.target", 1, 1}},
        {"an option", "setServiceStatus", {"-h", 1, 0}},
        {"a listed option", "restartService", {"-h"}},
        {"a unit outside the list", "restartService", {"poweroff.target"}},
        {"a unit outside the list", "setServiceStatus", {"poweroff.target", 1, 0}},
        {"one bad unit among good ones", "setServiceStatus", {"vardex-research a poweroff.target", 0, 0}},
        {"an option after a good unit", "setServiceStatus", {"vardex-research --now", 1, 1}},
        {"two spaces (an empty piece)", "setServiceStatus", {"a  b", 1, 1}},
        {"a trailing space", "setServiceStatus", {"a b ", 1, 0}},
        {"an empty name", "setServiceStatus", {"", 1, 0}},
        {"an empty name", "restartService", {""}},
        {"a status query with an option", "getServiceStatus", {"-Hroot@localhost", 0}},
        {"a status query of another unit", "getServiceStatus", {"poweroff.target", 2}},
        {"a path behind the suite's prefix", "setServiceStatus", {"vardex/../../tmp/evil.service", 1, 1}},
        {"a name with a space, unsplit", "restartService", {"vardex-research -h"}},
        {"a name with a line feed", "restartService", {"vardex\nforged log line"}},
        {"a listed name inside a longer one", "restartService", {"ab"}},
    };
    // The log is shared by all rows, so the expected total grows by exactly one per call, even
    // when a call names several units.
    size_t refused = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.what) + " in " + r.method);
        EXPECT_EQ(result_of(call(r.method, r.arguments)), -1);
        EXPECT_TRUE(systemctl_calls().empty());
        EXPECT_EQ(refusals(), ++refused);
    }
    // The text may appear inside the refusal line. Only a copy that starts a line of its own would
    // pass for a separate log entry.
    EXPECT_EQ(daemon_log().find("\nforged log line"), std::string::npos);
}

// Unit a exists for systemctl but is refused once the list is gone, while vardex-research needs no
// entry in it.
TEST_F(service_control, without_a_list_only_the_suite_s_units_are_managed)
{
    std::filesystem::remove(path("/etc/vardex/managed-units"));
    EXPECT_EQ(set_status("a", 1, 0), -1);
    EXPECT_TRUE(systemctl_calls().empty());
    EXPECT_EQ(set_status("vardex-research", 0, 0), 0);
    EXPECT_EQ(systemctl_calls().back(), "stop|vardex-research|");
}

// A status query waits no longer than a switch: a hung systemctl is killed
// and the service goes on answering.
TEST_F(service_control, a_hung_systemctl_is_killed_and_the_service_answers_again)
{
    // Kept under another name so that the end of the test can put it back and show that the
    // service still works.
    std::filesystem::rename(path("/usr/bin/systemctl"), path("/usr/bin/systemctl.real"));
    // The shell writes its own process id and then becomes sleep through exec, so the id in the
    // file is that of the process that hangs.
    write_file("/usr/bin/systemctl", "#!/bin/sh\necho $$ > \"$VARDEX_ROOT/hung.pid\"\nexec sleep 600\n");
    // The rename took the old file's mode along with it, so the new script needs its own execute
    // bit.
    std::filesystem::permissions(path("/usr/bin/systemctl"), std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    EXPECT_EQ(get_status("vardex-research", 0), -1);
    const pid_t hung = std::stoi(read_file("/hung.pid"));
    // Signal 0 delivers nothing and only asks whether the process exists. A killed process that
    // nobody has waited for still exists, so this also requires that it was reaped.
    EXPECT_NE(kill(hung, 0), 0) << "the hung systemctl still runs";
    EXPECT_NE(daemon_log().find("Command execution timed out: systemctl is-active vardex-research"),
              std::string::npos);

    std::filesystem::rename(path("/usr/bin/systemctl.real"), path("/usr/bin/systemctl"));
    EXPECT_EQ(get_status("vardex-research", 0), 1);
}

TEST_F(service_control, a_missing_systemctl_fails_every_method)
{
    std::filesystem::remove(path("/usr/bin/systemctl"));
    EXPECT_EQ(get_status("vardex-research", 0), -1);
    EXPECT_EQ(set_status("vardex-research", 1, 0), -1);
    EXPECT_EQ(result_of(call("restartService", {QString("vardex-research")})), -1);
}

// The script ends by a signal instead of an exit code, and that has to count as a failure too.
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
    // The result is left unchecked; what matters is that no systemctl call follows. Restarting the
    // same name does reach systemctl, as the restart test shows.
    call("setServiceStatus", {QString("vardex.net.ai"), 0, 1});
    EXPECT_TRUE(systemctl_calls().empty());
}

} // namespace
