/*
 * Exercises getInterventionConfig and setInterventionConfig against a configuration file in the
 * private root. The fixture starts the daemon, installs the intervention daemon whose reader
 * judges new values, and writes a known configuration. Tests of writing compare the whole file
 * with an edited copy of that text, so a change outside the chosen value shows up as well. Refused
 * writes must return -1 and leave the text as it was, and several tests also check that no extra
 * file stays beside it.
 */
#include "desktop_fixture.hpp"

#include "libs/config/parser.hpp"
#include "libs/config/tokenizer.hpp"

#include <filesystem>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Starts with a slash because path() only joins the root and this string.
const std::string configuration_file = "/etc/vardex/intervention.conf";

// The text holds the cases the tests rely on: a commented-out command ahead of the real one,
// fields that only the second action has, a whitelist of two strings, and an unquoted value of two
// words.
const std::string configuration = R"(# Response actions of this host
intervention {
    input_path = "/run/vardex_intervention.sock"

    action "killproc" {
        command = "/usr/bin/true"
        whitelist = "1"
    }

    action "blockip" {
        # command = "/usr/sbin/old-blockip"
        command = "/usr/bin/false"
        user = "root"
        regex = "^[0-9.]+$"
        whitelist = "127.0.0.1" "10.0.0.1"
        command_timeout = 30 s
    }
}
)";

// The configuration with the first occurrence of `from` replaced by `to`.
std::string edited(const std::string& from, const std::string& to)
{
    // `from` must occur in the configuration: otherwise find() returns npos and replace() throws
    // std::out_of_range. Only the first match changes, so text that occurs in both actions is
    // edited in killproc.
    std::string text = configuration;
    text.replace(text.find(from), from.size(), to);
    return text;
}

class intervention_settings : public desktop_test {
protected:
    void SetUp() override
    {
        // The base class comes first because the files below go into the private root it sets up.
        // The daemon is already running when the configuration is written, so these tests rely on
        // the service reading the file at each call.
        desktop_test::SetUp();
        install_intervention_daemon();
        std::filesystem::create_directories(path("/var/log/vardex")); // where the daemon's log would go
        write_configuration(configuration_file, configuration);
    }

    // Owned by root and not readable by others, as the intervention daemon demands.
    void write_configuration(const std::string& relative, const std::string& text) const
    {
        write_file(relative, text);
        // A failed ASSERT leaves only this helper; the calling test records the failure but runs
        // on.
        ASSERT_EQ(chmod(path(relative).c_str(), 0600), 0);
    }

    // Files in the configuration's directory besides the configuration itself.
    size_t files_beside_configuration() const
    {
        // The comparison adds 1 for each entry with another name, so a temporary file left by a
        // rewrite makes the result nonzero.
        size_t entries = 0;
        for (const auto& entry : std::filesystem::directory_iterator(path("/etc/vardex")))
            entries += entry.path().filename() != "intervention.conf";
        return entries;
    }

    // Returns the whole reply, because tests need both the result code (index 0) and the value
    // (index 1).
    QDBusMessage get(const QString& action, const QString& field)
    {
        return call("getInterventionConfig", {action, field});
    }
    int set(const QString& action, const QString& field, const QString& value)
    {
        return result_of(call("setInterventionConfig", {action, field, value}));
    }
};

TEST_F(intervention_settings, fields_read_without_their_quotes)
{
    struct row {
        const char* action;
        const char* field;
        int result;
        const char* value;
    };
    const row rows[] = {
        {"blockip", "command", 0, "/usr/bin/false"},
        {"blockip", "whitelist", 0, "127.0.0.1 10.0.0.1"},
        {"blockip", "regex", 0, "^[0-9.]+$"},
        {"blockip", "command_timeout", 0, "30 s"},
        {"killproc", "command", 0, "/usr/bin/true"},
        {"killproc", "user", 0, ""},        // only the later action has it
        {"no-such-action", "command", 0, ""},
        {"block.*", "command", 0, ""},      // names are text, not patterns
        {"blockip", "comm.*", 0, ""},
        {"blockip", "d", 0, ""},            // the end of "command" is not a field
        {"blockip", "timeout", 0, ""},      // nor is that of "command_timeout"
        {"blockip", "mmand", 0, ""},
        {"", "command", -1, ""},
        {"blockip", "", -1, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.action) + "/" + r.field);
        QDBusMessage reply = get(r.action, r.field);
        EXPECT_EQ(result_of(reply), r.result);
        EXPECT_EQ(out_string(reply, 1), QString::fromUtf8(r.value));
    }
}

TEST_F(intervention_settings, a_missing_file_fails_both_methods)
{
    std::filesystem::remove(path(configuration_file));
    EXPECT_EQ(result_of(get("blockip", "command")), -1);
    EXPECT_EQ(set("blockip", "command", "/bin/true"), -1);
    // The failed write must not have created the file either.
    EXPECT_FALSE(std::filesystem::exists(path(configuration_file)));
}

TEST_F(intervention_settings, writing_replaces_only_the_value)
{
    struct row {
        const char* what;
        const char* action;
        const char* field;
        const char* value;
        std::string expected;
    };
    // A value is split at every single space and each piece is quoted on its own. "2 m" therefore
    // becomes "2" "m", the two spaces in "1  2" enclose an empty piece and give "1" "" "2", and an
    // empty value still leaves one empty string, "".
    const row rows[] = {
        {"two addresses", "blockip", "whitelist", "192.168.1.1 10.1.1.1",
         edited(R"("127.0.0.1" "10.0.0.1")", R"("192.168.1.1" "10.1.1.1")")},
        {"empty value", "blockip", "whitelist", "", edited(R"("127.0.0.1" "10.0.0.1")", R"("")")},
        {"behind a commented-out line", "blockip", "command", "/usr/bin/env",
         edited(R"("/usr/bin/false")", R"("/usr/bin/env")")},
        {"first action", "killproc", "command", "/usr/bin/id", edited(R"("/usr/bin/true")", R"("/usr/bin/id")")},
        {"unquoted value", "blockip", "command_timeout", "2 m", edited("= 30 s", R"(= "2" "m")")},
        {"double space", "killproc", "whitelist", "1  2", edited(R"(= "1")", R"(= "1" "" "2")")},
        {"non-ASCII text", "blockip", "whitelist", "bj\xc3\xb6rn",
         edited(R"("127.0.0.1" "10.0.0.1")", "\"bj\xc3\xb6rn\"")},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Each row starts from the same text, since its expected result is an edit of the
        // unchanged configuration.
        write_configuration(configuration_file, configuration);
        EXPECT_EQ(set(r.action, r.field, QString::fromUtf8(r.value)), 0);
        EXPECT_EQ(read_file(configuration_file), r.expected);
    }
}

// Reading back joins the strings with spaces and so cannot tell two strings from one that contains
// a space. Parsing the file shows that two separate values were stored.
TEST_F(intervention_settings, a_written_value_reads_back_and_parses_as_a_list)
{
    ASSERT_EQ(set("blockip", "whitelist", "192.168.1.1 10.1.1.1"), 0);
    EXPECT_EQ(out_string(get("blockip", "whitelist"), 1), "192.168.1.1 10.1.1.1");

    std::istringstream text(read_file(configuration_file));
    vardex::libs::config::config_tokenizer tokens(text);
    auto root = vardex::libs::config::parse_config(tokens);
    // Group 0 is intervention and its subgroup 1 is the second action. The label check below
    // guards against these positions shifting.
    const auto& blockip = root.subgroups.at(0).subgroups.at(1);
    ASSERT_EQ(blockip.label, "blockip");
    EXPECT_EQ(blockip.options.at("whitelist").values, (std::vector<std::string>{"192.168.1.1", "10.1.1.1"}));
}

TEST_F(intervention_settings, refused_writes_leave_the_file_unchanged)
{
    struct row {
        const char* what;
        const char* action;
        const char* field;
        std::string value;
    };
    // Unlike reading, writing to an unknown action or field is an error, and names must match in
    // full and literally. The later rows hold a double quote, which would end the quoted string
    // early, or control characters, which are refused even where, as with a tab, they look like
    // plain space.
    const row rows[] = {
        {"field only in a later action", "killproc", "user", "nobody"},
        {"unknown action", "no-such-action", "command", "/bin/true"},
        {"unknown field", "blockip", "group", "root"},
        {"action name as a pattern", "block.p", "command", "/bin/true"},
        {"field name as a pattern", "blockip", "comm.nd", "/bin/true"},
        {"end of a field name", "blockip", "d", "/bin/true"},
        {"end of a longer field name", "blockip", "timeout", "5"},
        {"start of a field name", "blockip", "comm", "/bin/true"},
        {"empty action", "", "command", "/bin/true"},
        {"empty field", "blockip", "", "/bin/true"},
        {"double quote", "blockip", "command", "/bin/true\" user = \"root"},
        {"line feed", "blockip", "command", "/bin/true\naction \"x\" { command = \"/bin/sh\" }"},
        {"carriage return", "blockip", "command", "/bin/true\r"},
        {"tab", "blockip", "command", "/bin/true\t"},
        {"escape", "blockip", "command", "/bin/\x1b[1m"},
        {"delete", "blockip", "command", "/bin/\x7f"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(set(r.action, r.field, QString::fromStdString(r.value)), -1);
        EXPECT_EQ(read_file(configuration_file), configuration);
    }
}

TEST_F(intervention_settings, a_field_on_a_last_line_without_line_feed_is_refused)
{
    // The text stops right after the closing quote of the value. The write must fail and must not
    // add the absent line feed.
    const std::string text = "action \"tail\" {\n}\naction \"last\"\ncommand = \"/bin/true\"";
    write_configuration(configuration_file, text);
    EXPECT_EQ(set("last", "command", "/bin/false"), -1);
    EXPECT_EQ(read_file(configuration_file), text);
}

TEST_F(intervention_settings, a_rewrite_keeps_owner_and_mode_and_leaves_no_temporary_file)
{
    // Group vardex and mode 0640 differ from the root group and 0600 that the fixture's file has,
    // so a rewrite that fell back to such defaults would be noticed.
    const gid_t admin = vardex_group_id();
    ASSERT_EQ(chown(path(configuration_file).c_str(), 0, admin), 0);
    ASSERT_EQ(chmod(path(configuration_file).c_str(), 0640), 0);
    // The value has to name an existing account, as a write with an unknown user is refused.
    ASSERT_EQ(set("blockip", "user", "daemon"), 0);

    struct stat status {};
    ASSERT_EQ(stat(path(configuration_file).c_str(), &status), 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(status.st_gid, admin);
    EXPECT_EQ(files_beside_configuration(), 0u);
}

// Values the text format can hold but the intervention daemon would refuse at
// its next start: its own reader (vardex-intervention -C) turns them down.
TEST_F(intervention_settings, a_value_the_daemon_would_refuse_is_not_written)
{
    // Root's file in a user's directory is the user's to swap.
    write_file("/home/user/command", "#!/bin/sh\n");
    ASSERT_EQ(chmod(path("/home/user/command").c_str(), 0755), 0);
    ASSERT_EQ(chown(path("/home/user").c_str(), 65534, 65534), 0);
    // The reverse of the case above: here the command file itself belongs to the user, not the
    // directory it is in.
    write_file("/opt/users-command", "#!/bin/sh\n");
    ASSERT_EQ(chmod(path("/opt/users-command").c_str(), 0755), 0);
    ASSERT_EQ(chown(path("/opt/users-command").c_str(), 65534, 65534), 0);
    struct row {
        const char* what;
        const char* field;
        std::string value;
        const char* reason; // in the daemon's words, as the service logs them
    };
    // Values with a space fail here because of the splitting: "/bin/echo hello" would be stored as
    // two strings where the daemon takes one. The unit matters too: "2 m" is accepted as a time
    // limit in the test of writing, "2 d" is not.
    const row rows[] = {
        {"a command with two words", "command", "/bin/echo hello", "Invalid number of arguments"},
        {"a regex with a space", "regex", "^a b$", "Invalid number of arguments"},
        {"a regex that does not compile", "regex", "([", "Invalid regex"},
        {"a time limit in days", "command_timeout", "2 d", "unknown timeunit"},
        {"a time limit that is not a number", "command_timeout", "soon", "command_timeout"},
        {"a user with two words", "user", "root nobody", "Invalid number of arguments"},
        {"an empty command", "command", "", "No command given"},
        {"a user that does not exist", "user", "no_such_user_vx", "No such user 'no_such_user_vx'"},
        {"a group that does not exist", "group", "no_such_group_vx", "No such group 'no_such_group_vx'"},
        {"a command that does not exist", "command", "/no/such/command", "No such intervention command"},
        {"a command a user owns", "command", path("/opt/users-command"), "is owned by uid 65534, not by root"},
        {"a command a user could swap", "command", path("/home/user/command"), "lets others than root replace"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // The group field is commented out in the file: give blockip one to edit.
        const std::string text = std::string(r.field) == "group" ? edited("user = \"root\"", "group = \"root\"")
                                                                 : configuration;
        write_configuration(configuration_file, text);
        EXPECT_EQ(set("blockip", r.field, QString::fromStdString(r.value)), -1);
        EXPECT_EQ(read_file(configuration_file), text);
        EXPECT_EQ(files_beside_configuration(), 0u);
        EXPECT_NE(daemon_log().find(r.reason), std::string::npos) << daemon_log();
    }
}

TEST_F(intervention_settings, a_configuration_the_daemon_would_not_trust_is_not_rewritten)
{
    // Readable by others: the daemon refuses the file whatever its text.
    ASSERT_EQ(chmod(path(configuration_file).c_str(), 0644), 0);
    // The same edit succeeds on a file with mode 0600 in the test of the linked configuration, so
    // the mode alone causes this refusal.
    EXPECT_EQ(set("blockip", "user", "daemon"), -1);
    EXPECT_EQ(read_file(configuration_file), configuration);
    EXPECT_EQ(files_beside_configuration(), 0u);
}

TEST_F(intervention_settings, without_the_intervention_daemon_nothing_is_written)
{
    // With no intervention daemon to judge the new value, the service must refuse the write rather
    // than store it unchecked.
    std::filesystem::remove(path("/usr/sbin/vardex-intervention"));
    EXPECT_EQ(set("blockip", "user", "daemon"), -1);
    EXPECT_EQ(read_file(configuration_file), configuration);
    EXPECT_EQ(files_beside_configuration(), 0u);
}

TEST_F(intervention_settings, a_linked_configuration_is_edited_where_the_link_points)
{
    write_configuration("/srv/intervention.conf", configuration);
    std::filesystem::remove(path(configuration_file));
    // Renaming a new file onto the link's own path would replace the link and leave the target as
    // it was. The checks below rule out both: the path is still a link, and the target holds the
    // new value.
    std::filesystem::create_symlink(path("/srv/intervention.conf"), path(configuration_file));
    ASSERT_EQ(set("blockip", "user", "daemon"), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(path(configuration_file)));
    EXPECT_EQ(read_file("/srv/intervention.conf"), edited(R"("root")", R"("daemon")"));
}

} // namespace
