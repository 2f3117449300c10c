/*
 * Tests the layout, filtering and thread behaviour of the logger. Its settings are shared by the
 * whole process, so the fixture points them at a memory stream and puts the defaults back after
 * each test. The tests log through VARDEX_LOG and then compare what text returns.
 */
#include "libs/logger.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vardex::libs;

// Captures the logger's output in memory and restores the defaults afterwards.
class logger_capture : public ::testing::Test {
protected:
    void SetUp() override { sink_ = open_memstream(&data_, &size_); }
    // The order matters: the logger lets go of the stream before it is closed, and the buffer is
    // freed only after fclose, which still writes to it.
    void TearDown() override
    {
        current_logger_settings() = logger_settings{};
        std::fclose(sink_);
        std::free(data_);
    }
    void init(int level, bool prefix, const char* name = "vardex-test") { logger_init(level, prefix, name, sink_); }
    std::string text()
    {
        // open_memstream brings data_ and size_ up to date only on a flush or close, so they can't
        // be read before this.
        std::fflush(sink_);
        return std::string(data_, size_);
    }
    std::FILE* sink_ = nullptr;
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

// Gives the pid as the prefix shows it, right-aligned in five columns; a longer pid takes more.
std::string pid_field()
{
    char field[16];
    std::snprintf(field, sizeof field, "%5d", static_cast<int>(getpid()));
    return field;
}

TEST_F(logger_capture, line_layout_by_level_and_prefix)
{
    const std::string tid = std::to_string(static_cast<unsigned long>(pthread_self()));
    struct row {
        const char* what;
        int setting;
        bool prefix;
        int level;
        std::string expected_after_prefix;
    };
    const std::vector<row> rows = {
        {"info, no prefix", INFO, false, INFO, "INFO  : hello\n"},
        {"warn tag is padded", INFO, false, WARN, "WARN  : hello\n"},
        {"error tag is padded", INFO, false, ERROR, "ERROR : hello\n"},
        {"debug1 setting adds the thread id", DEBUG1, false, DEBUG, tid + " DEBUG : hello\n"},
        {"thread id also on errors", DEBUG1, false, ERROR, tid + " ERROR : hello\n"},
        {"level outside the table has no tag", 8, false, 8, tid + " : hello\n"},
        {"debug4 tag", DEBUG4, false, DEBUG4, tid + " DEBUG4: hello\n"},
    };
    for (const row& r : rows) {
        // The settings are written directly because logger_init logs a line of its own at debug
        // settings, which would end up in the row's output.
        current_logger_settings().level = r.setting;
        current_logger_settings().prefix = r.prefix;
        current_logger_settings().output = sink_;
        std::fflush(sink_);
        // The buffer keeps growing from row to row; this offset separates the new line from the
        // earlier ones.
        const std::size_t before = size_;
        VARDEX_LOG(r.level, "hello");
        const std::string line = text().substr(before);
        EXPECT_EQ(line, r.expected_after_prefix) << r.what;
    }
}

TEST_F(logger_capture, prefix_holds_time_right_aligned_name_and_pid)
{
    init(INFO, true, "intervention");
    VARDEX_LOG(INFO, "started " << 42);
    // "%c %Z" in the C locale: "Tue Dec 15 12:53:20 2026 UTC"
    const std::regex layout("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4} [A-Za-z0-9+-]+ "
                            "    intervention " +
                            pid_field() + " INFO  : started 42\n");
    EXPECT_TRUE(std::regex_match(text(), layout)) << text();
}

TEST_F(logger_capture, long_program_name_is_never_cut)
{
    // These 19 characters exceed the 16 columns, so the field has to widen and keep one space on
    // each side.
    init(INFO, true, "nineteen-characters");
    VARDEX_LOG(WARN, "x");
    EXPECT_NE(text().find(" nineteen-characters " + pid_field() + " WARN  : x\n"), std::string::npos) << text();
}

TEST_F(logger_capture, disabled_levels_compose_nothing)
{
    init(INFO, false);
    int evaluated = 0;
    auto count = [&] { return ++evaluated; };
    // The operands of a disabled level must not even be evaluated. Code that logs can therefore
    // put costly calls there, but no side effect that it depends on.
    VARDEX_LOG(DEBUG, "never " << count());
    VARDEX_LOG(INFO, "once " << count());
    EXPECT_EQ(evaluated, 1);
    EXPECT_EQ(text(), "INFO  : once 1\n");
}

TEST_F(logger_capture, init_and_shutdown_announce_themselves_only_at_debug)
{
    init(INFO, false);
    logger_shutdown();
    EXPECT_EQ(text(), "");
    init(DEBUG, false);
    // text still reads the stream after this, so shutdown must leave it open for its owner to
    // close.
    logger_shutdown();
    const std::string tid = std::to_string(static_cast<unsigned long>(pthread_self()));
    EXPECT_EQ(text(), tid + " DEBUG : Logger initialized\n" + tid + " DEBUG : Logger shutdown\n");
}

TEST_F(logger_capture, concurrent_lines_never_mix)
{
    init(INFO, false);
    std::vector<std::thread> threads;
    // Four threads with 500 lines each make the 2000 expected below. Each thread fills its lines
    // with 200 copies of its own letter.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i)
                VARDEX_LOG(INFO, "thread " << t << " line " << i << " " << std::string(200, 'a' + t));
        });
    for (auto& thread : threads)
        thread.join();
    std::istringstream lines(text());
    // One letter followed by 199 repeats of the same one: a line cut short or mixed with another
    // thread's letters doesn't match.
    const std::regex whole("INFO  : thread (\\d) line \\d+ ([a-d])\\2{199}");
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ASSERT_TRUE(std::regex_match(line, whole)) << line.substr(0, 80);
        ++count;
    }
    EXPECT_EQ(count, 2000);
}

// Runs without the fixture and depends on default settings, so it holds only if earlier tests have
// restored them.
TEST(logger_defaults, uninitialised_logger_writes_info_to_stderr_as_unset)
{
    EXPECT_TRUE(log_enabled(INFO));
    EXPECT_FALSE(log_enabled(DEBUG));
    ::testing::internal::CaptureStderr();
    VARDEX_LOG(INFO, "agent line");
    VARDEX_LOG(DEBUG, "hidden");
    const std::string err = ::testing::internal::GetCapturedStderr();
    // "unset" is padded to 16 columns, and one more space separates it from the zone, which makes
    // 12 spaces.
    EXPECT_NE(err.find("            unset " + pid_field() + " INFO  : agent line\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("hidden"), std::string::npos);
}

TEST(logger_levels, verbosity_count_maps_to_level)
{
    // Counts above 4 stay at DEBUG4, so repeating the option more often does no harm.
    const std::pair<unsigned, log_level> rows[] = {{0, INFO},   {1, DEBUG1}, {2, DEBUG2},
                                                   {3, DEBUG3}, {4, DEBUG4}, {9, DEBUG4}};
    for (auto [count, level] : rows)
        EXPECT_EQ(level_from_verbosity(count), level) << count;
}

} // namespace
