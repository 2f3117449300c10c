/*
 * Drives getInterventionConfig and setInterventionConfig for the blockip timeout over the bus and
 * compares the replies with the text of the block time file. The fixture starts a fresh daemon per
 * test, and the tests write the file after that, so the daemon has to pick up its content at call
 * time. Reads yield the value as the second reply argument, after the result code.
 */
#include "desktop_fixture.hpp"

#include <filesystem>

namespace {

const std::string block_time_file = "/etc/vardex/interventions/.block_time";

// The timeout line sits between other lines, so comparing the whole file also shows that its
// neighbours survive a write.
std::string block_time(const std::string& timeout_line)
{
    return "# blocking settings\nIPSET=vardex_block\n" + timeout_line + "\nLOG=1\n";
}

class block_timeout : public desktop_test {
protected:
    QDBusMessage get() { return call("getInterventionConfig", {QString("blockip"), QString("blockip_timeout")}); }
    int set(const QString& value)
    {
        return result_of(call("setInterventionConfig", {QString("blockip"), QString("blockip_timeout"), value}));
    }
};

TEST_F(block_timeout, reading_shows_seconds_with_the_unit_letter)
{
    struct row {
        std::string file;
        const char* value;
    };
    // The last row's empty file and a file without the line both read as an empty string with
    // result 0, while an empty TIMEOUT reads as -1.
    const row rows[] = {
        {block_time(R"(TIMEOUT="timeout 300s")"), "300s"},
        {block_time("TIMEOUT="), "-1"},
        {block_time("TIMEOUT=  \t"), "-1"},
        {block_time(R"(TIMEOUT="timeout s")"), "-1s"},
        {block_time(R"(TIMEOUT="timeout 99999999999s")"), "-1s"},
        {block_time(R"(TIMEOUT="timeout 0s")"), ""},
        {block_time(R"( TIMEOUT="timeout 5s")"), ""},                     // not at the line start
        {block_time("TIMEOUT=\"timeout 7s\"\nTIMEOUT=\"timeout 8s\""), "7s"}, // the first one counts
        {"IPSET=vardex_block\n", ""},
        {"", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.file);
        write_file(block_time_file, r.file);
        QDBusMessage reply = get();
        EXPECT_EQ(result_of(reply), 0);
        EXPECT_EQ(out_string(reply, 1), r.value);
    }
}

TEST_F(block_timeout, writing_walks_between_limit_and_no_limit)
{
    write_file(block_time_file, block_time(R"(TIMEOUT="timeout 300s")"));
    struct step {
        const char* value;
        const char* line;
        const char* reads_back;
    };
    const step steps[] = {
        {"600s", R"(TIMEOUT="timeout 600s")", "600s"},
        {"-1", "TIMEOUT=", "-1"},
        {"900s", R"(TIMEOUT="timeout 900s")", "900s"},
        {"600", R"(TIMEOUT="timeout 60s")", "60s"}, // the last character is taken as the unit
    };
    // The steps share one file, so each starts from the line the previous one left: 900s has to
    // fill the empty TIMEOUT= that -1 produced.
    for (const step& s : steps) {
        SCOPED_TRACE(s.value);
        EXPECT_EQ(set(s.value), 0);
        EXPECT_EQ(read_file(block_time_file), block_time(s.line));
        EXPECT_EQ(out_string(get(), 1), s.reads_back);
    }
}

TEST_F(block_timeout, a_line_outside_the_known_forms_keeps_its_text)
{
    const std::string file = block_time(R"(TIMEOUT="timeout 5m")");
    write_file(block_time_file, file);
    // Result 0 does not prove a write here; only the file comparison shows that the 5m line
    // stayed.
    EXPECT_EQ(set("600s"), 0);
    EXPECT_EQ(read_file(block_time_file), file);
}

TEST_F(block_timeout, a_file_without_timeout_line_is_left_as_it_was)
{
    write_file(block_time_file, "IPSET=vardex_block\n");
    EXPECT_EQ(set("600s"), 0);
    EXPECT_EQ(read_file(block_time_file), "IPSET=vardex_block\n");
}

TEST_F(block_timeout, values_other_than_digits_and_unit_are_refused)
{
    const std::string file = block_time("TIMEOUT=");
    write_file(block_time_file, file);
    // With the last character taken as the unit, "5" leaves no digits and is refused.
    const char* values[] = {"", "s", "5", "abc", "6x0s", "-5s", "60;reboot", "$(id)s", "1 2s", "9`", "9\"",
                            "60\ns"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        EXPECT_EQ(set(value), -1);
        EXPECT_EQ(read_file(block_time_file), file);
    }
}

TEST_F(block_timeout, a_missing_file_fails_both_ways)
{
    // No file was written beforehand, and a failed set must not create one.
    EXPECT_EQ(result_of(get()), -1);
    EXPECT_EQ(set("600s"), -1);
    EXPECT_FALSE(std::filesystem::exists(path(block_time_file)));
}

} // namespace
