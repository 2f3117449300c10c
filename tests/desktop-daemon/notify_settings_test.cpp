/*
 * Tests reading and writing of the three notify settings in the engine's XML configuration,
 * through getNotifyConfig and setNotifyConfig. Most tests write a file into the private root, make
 * calls and compare the replies or the file's text. Reading tolerates missing leaves and writing
 * adds them, but the notify element itself must exist. A failed write must leave the file as it
 * was.
 */
#include "desktop_fixture.hpp"

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string engine_configuration = "/etc/vardex/research/etc/ossec.conf";

class notify_settings : public desktop_test {
protected:
    QDBusMessage get() { return call("getNotifyConfig"); }
    // The values go in the order in which get() returns them at indexes 1 to 3; index 0 of that
    // reply is the result code.
    int set(const QString& disabled, const QString& timeout, const QString& fold)
    {
        return result_of(call("setNotifyConfig", {disabled, timeout, fold}));
    }
};

// Only the timeout leaf is present. The XML declaration, the comment, the indentation and the
// attribute are there to show what a rewrite keeps.
const std::string partial = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- engine settings -->
<ossec_config>
  <global>
    <email_notification level="high">no</email_notification>
  </global>
  <alerts>
    <log_alert_level>3</log_alert_level>
    <notify>
      <notify_timeout>15</notify_timeout>
    </notify>
  </alerts>
</ossec_config>
)";

TEST_F(notify_settings, missing_leaves_read_empty)
{
    write_file(engine_configuration, partial);
    QDBusMessage reply = get();
    EXPECT_EQ(result_of(reply), 0);
    EXPECT_EQ(out_string(reply, 1), "");
    EXPECT_EQ(out_string(reply, 2), "15");
    EXPECT_EQ(out_string(reply, 3), "");
}

TEST_F(notify_settings, writing_appends_missing_leaves_and_rewrites_the_layout)
{
    write_file(engine_configuration, partial);
    ASSERT_EQ(set("yes", "30", "f\xc3\xa4lt"), 0);
    // The rewrite drops the declaration, the comment and the indentation but keeps the attribute.
    // The existing timeout is changed in place, and the missing leaves follow it. The raw string
    // is interrupted for the two bytes of the non-ASCII letter, since escapes do not work inside
    // it.
    EXPECT_EQ(read_file(engine_configuration), R"(<ossec_config>
<global>
<email_notification level="high">no</email_notification>
</global>
<alerts>
<log_alert_level>3</log_alert_level>
<notify>
<notify_timeout>30</notify_timeout>
<notify_disabled>yes</notify_disabled>
<notify_fold>f)" "\xc3\xa4" R"(lt</notify_fold>
</notify>
</alerts>
</ossec_config>
)");
    QDBusMessage reply = get();
    EXPECT_EQ(out_string(reply, 1), "yes");
    EXPECT_EQ(out_string(reply, 2), "30");
    EXPECT_EQ(out_string(reply, 3), QString::fromUtf8("f\xc3\xa4lt"));
}

TEST_F(notify_settings, the_rewritten_file_keeps_owner_and_mode)
{
    write_file(engine_configuration, partial);
    // A group and mode unlike those of a newly made file show whether the rewrite carries them
    // over.
    ASSERT_EQ(chown(path(engine_configuration).c_str(), 0, 65534), 0);
    ASSERT_EQ(chmod(path(engine_configuration).c_str(), 0640), 0);
    ASSERT_EQ(set("yes", "30", "1"), 0);
    struct stat status {};
    ASSERT_EQ(stat(path(engine_configuration).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(status.st_gid, 65534u);
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(path("/etc/vardex/research/etc")))
        ++entries;
    // A single entry means that no temporary file was left behind.
    EXPECT_EQ(entries, 1);
}

TEST_F(notify_settings, markup_in_values_is_escaped)
{
    write_file(engine_configuration, partial);
    ASSERT_EQ(set("<a>&", "1", "1"), 0);
    EXPECT_NE(read_file(engine_configuration).find("<notify_disabled>&lt;a&gt;&amp;</notify_disabled>"),
              std::string::npos);
    EXPECT_EQ(out_string(get(), 1), "<a>&");
}

TEST_F(notify_settings, unusable_files_fail_and_stay_unchanged)
{
    struct row {
        const char* what;
        std::string file;
    };
    // In the first row notify exists, but only under the second ossec_config; just the first one
    // counts, so the call fails.
    const row rows[] = {
        {"alerts only in a later ossec_config",
         "<ossec_config><global/></ossec_config>\n<ossec_config><alerts><notify/></alerts></ossec_config>\n"},
        {"no notify", "<ossec_config><alerts><log_alert_level>3</log_alert_level></alerts></ossec_config>\n"},
        {"malformed", "<ossec_config><alerts><notify></alerts>\n"},
        {"empty", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        write_file(engine_configuration, r.file);
        EXPECT_EQ(result_of(get()), -1);
        EXPECT_EQ(set("yes", "30", "1"), -1);
        EXPECT_EQ(read_file(engine_configuration), r.file);
    }
}

TEST_F(notify_settings, an_empty_value_writes_nothing)
{
    write_file(engine_configuration, partial);
    // One empty value rejects the whole call: the valid "yes" and "30" are not written either.
    EXPECT_EQ(set("yes", "30", ""), -1);
    EXPECT_EQ(set("", "30", "1"), -1);
    EXPECT_EQ(read_file(engine_configuration), partial);
}

TEST_F(notify_settings, a_missing_file_fails)
{
    EXPECT_EQ(result_of(get()), -1);
    EXPECT_EQ(set("yes", "30", "1"), -1);
}

} // namespace
