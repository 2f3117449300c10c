/*
 * Checks the table of recently seen record keys in its process and file forms: which fields make
 * two keys equal, when the window of remembered keys starts over, and how long names are cut. Each
 * table test fills a table of its own with remember and then asks contains or count, so nothing
 * carries from one to the next. The last test leaves the tables out and compares the keys that
 * file_key_of reads from whole records.
 */
#include "ebpf-agent/render/correlation/recent_keys.hpp"

#include "event_builder.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vardex::agent::test {

using render::file_key;
using render::file_key_of;
using render::process_key;
using render::recent_file_table;
using render::recent_process_table;
using render::recent_table;

namespace {

// Event and pid stay fixed, so keys made here differ only by name unless a pid is given.
file_key file_named(const std::string& name, std::uint32_t pid = 1)
{
    return {name, "readfile", pid};
}

TEST(recent_table, process_keys_match_only_when_every_field_is_equal)
{
    auto table = std::make_unique<recent_process_table>();
    const process_key stored{"createprocess_exec", "bash", 10, 1000, 1000};
    table->remember(stored);
    EXPECT_TRUE(table->contains(stored));

    // Each row changes exactly one field of the stored key, so a comparison that skipped that
    // field would find a match here.
    const process_key differing[] = {
        {"createprocess_fork", "bash", 10, 1000, 1000},
        {"createprocess_exec", "bash2", 10, 1000, 1000},
        {"createprocess_exec", "bash", 11, 1000, 1000},
        {"createprocess_exec", "bash", 10, 0, 1000},
        {"createprocess_exec", "bash", 10, 1000, 0},
    };
    for (const process_key& key : differing)
        EXPECT_FALSE(table->contains(key)) << key.event_name << ' ' << key.comm << ' ' << key.pid << ' ' << key.uid
                                           << ' ' << key.gid;
}

TEST(recent_table, window_holds_1023_keys_and_the_1024th_restarts_it)
{
    auto table = std::make_unique<recent_file_table>();
    for (int i = 0; i < 1023; ++i)
        table->remember(file_named("/data/f" + std::to_string(i)));
    EXPECT_EQ(table->count(), 1023);
    for (int i = 0; i < 1023; ++i)
        ASSERT_TRUE(table->contains(file_named("/data/f" + std::to_string(i)))) << i;

    // Key 1024 does not push out a single old key: the count falls from 1023 to 1.
    table->remember(file_named("/data/new"));
    EXPECT_EQ(table->count(), 1);
    EXPECT_TRUE(table->contains(file_named("/data/new")));
    // The older keys still sit in their slots, but the restarted window no longer consults them.
    for (int i = 0; i < 1023; ++i)
        ASSERT_FALSE(table->contains(file_named("/data/f" + std::to_string(i)))) << i;

    // Storing f5 again brings back f5 alone; f6 stays forgotten.
    table->remember(file_named("/data/f5"));
    EXPECT_TRUE(table->contains(file_named("/data/f5")));
    EXPECT_FALSE(table->contains(file_named("/data/f6")));
}

TEST(recent_table, stored_text_is_cut_to_its_width_minus_one)
{
    auto table = std::make_unique<recent_file_table>();
    const std::string longest_stored(MAX_STRING_SIZE - 1, 'a');
    const std::string field_filling(MAX_STRING_SIZE, 'b');
    table->remember(file_named(longest_stored));
    table->remember(file_named(field_filling));

    EXPECT_TRUE(table->contains(file_named(longest_stored)));
    // A name that fills the whole field is stored one byte shorter, so it never matches itself.
    EXPECT_FALSE(table->contains(file_named(field_filling)));
    EXPECT_TRUE(table->contains(file_named(std::string(MAX_STRING_SIZE - 1, 'b'))));
}

TEST(recent_table, keys_from_records_read_text_fields_up_to_their_nul)
{
    event_builder first(READFILE, "readfile");
    first.file("/etc/passwd").pid(42);
    event_builder second(READFILE, "readfile");
    // The name takes bytes 0 to 10 and its NUL byte 11, so the x at index 20 is leftover data that
    // must not make the keys differ.
    second.file("/etc/passwd").pid(42).with([](ebpf_event& e) { e.finfo.filename[20] = 'x'; });

    EXPECT_EQ(file_key_of(first.event()), file_key_of(second.event()));
    EXPECT_EQ(file_key_of(first.event()).filename, "/etc/passwd");
}

} // namespace
} // namespace vardex::agent::test
