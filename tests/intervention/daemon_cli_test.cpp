/*
 * Runs the daemon binary to its end with given arguments and checks its exit status, standard
 * output and standard error. The run() helper fills the launch options, while configuration files,
 * scripts and the log lie in the test's own tree. The central test compares a plain start with the
 * -C check, which has to refuse the same files with the same text. Refused runs end their standard
 * error with not_started, and so does a -C dump that ends with status 0. The ownership cases need
 * root, because they give files to another user.
 */
#include "daemon_fixture.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace vardex::intervention::testing {
namespace {

const std::string not_started = "vardex-intervention not started!\n";

class daemon_cli_test : public daemon_test {
protected:
    run_result run(std::vector<std::string> arguments, const std::string& vardex_root = {}) const
    {
        launch_options options;
        options.arguments = std::move(arguments);
        options.vardex_root = vardex_root;
        return run_daemon(options, tree.path());
    }

    std::string action(const std::string& name, const std::string& body) const
    {
        return "  action \"" + name + "\" {\n" + body + "  }\n";
    }
};

TEST_F(daemon_cli_test, help_and_version_print_and_end_at_once)
{
    // The -h ends the parse at once, so the unknown -q behind it is not looked at. The rejected
    // case in the next test has them the other way round.
    const run_result help = run({"-h", "-q"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out,
              "usage:\n"
              "  vardex-intervention [options]\n"
              "    -v --verbose           print debug information (may be specified multiple times)\n"
              "    -f --foreground        run in foreground\n"
              "    -c --cfg-file PATH     specify configuration file (default: /etc/vardex/intervention.conf)\n"
              "    -C --config-dump       print read configuration and exit\n"
              "    -x --unit-test         precautions for unit tests (e.g. no timestamps)\n"
              "    --metrics ADDR:PORT    serve Prometheus metrics at http://ADDR:PORT/metrics\n"
              "    -V --version           print version and exit\n"
              "    -h --help              this help overview\n");

    const run_result version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "vardex-intervention 1.0\n");

    const run_result rooted = run({"--help"}, tree.path());
    EXPECT_NE(rooted.out.find("(default: " + tree.path() + "/etc/vardex/intervention.conf)"), std::string::npos);
}

TEST_F(daemon_cli_test, rejected_command_lines_end_with_status_1)
{
    // Only fragments are compared, as the option parser puts more text around its own messages.
    // For the stray arguments, the empty standard output checked below shows that -C did not dump
    // anything.
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::string stderr_text;
    } cases[] = {
        {"unknown option before -h", {"-q", "-h"}, "invalid option"},
        {"missing argument", {"-c"}, "requires an argument"},
        {"stray arguments", {"-C", "foo", "bar"}, "non-option arguments:\n    foo\n    bar\n" + not_started},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const run_result result = run(c.arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.stderr_text), std::string::npos) << result.err;
        EXPECT_TRUE(result.err.ends_with(not_started)) << result.err;
    }
}

TEST_F(daemon_cli_test, metrics_address_that_cannot_be_listened_on_stops_start_up)
{
    // On no interface of this host: the probe tests alias 192.0.2.1 onto loopback while they run.
    const char* const unassigned_address = "198.51.100.1:9465";
    write_config(action("a", "    command = \"" + write_script("cmd.sh", "exit 0\n") + "\"\n"));
    // One address fails because its port is not a number, the other because no interface carries
    // it. The configuration itself is valid, so the listener is the only reason to refuse.
    for (const std::string address : {"127.0.0.1:notaport", unassigned_address}) {
        SCOPED_TRACE(address);
        const run_result result = run({"-f", "-c", config_path(), "--metrics", address});
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.err.starts_with("cannot serve metrics on " + address + ": ")) << result.err;
        EXPECT_TRUE(result.err.ends_with(not_started)) << result.err;
    }
}

// "-C" is the check of a configuration before it is put in place: it refuses
// every file a start refuses, with the same words.
TEST_F(daemon_cli_test, unusable_configurations_are_refused_alike_by_start_and_check)
{
    // This command passes the checks, so a case built from it fails only for the one thing it adds
    // or changes.
    const std::string command = write_script("cmd.sh", "exit 0\n");
    const std::string good = action("a", "    command = \"" + command + "\"\n");
    const auto with_command = [&](const std::string& path) {
        return action("x", "    command = \"" + path + "\"\n");
    };

    const std::string others_script = write_script("others.sh", "exit 0\n");
    ASSERT_EQ(chown(others_script.c_str(), 65534, 65534), 0);
    const std::string group_writable = write_script("group-writable.sh", "exit 0\n");
    chmod(group_writable.c_str(), 0775);
    const std::string others_dir = tree / "others";
    mkdir(others_dir.c_str(), 0755);
    ASSERT_EQ(chown(others_dir.c_str(), 65534, 65534), 0);
    // The script itself is in order, but the owner of its directory could put another file in its
    // place, so the directory alone is the reason to refuse.
    const std::string in_others_dir = write_script("others/cmd.sh", "exit 0\n");
    const std::string others_link = others_dir + "/true";
    // Only the link lies in the other user's directory, not its target. The expected message names
    // that directory, so the check covers where the link lies and not just where it points.
    ASSERT_EQ(symlink("/bin/true", others_link.c_str()), 0);
    const std::string untrusted = "Untrusted intervention command '";

    const struct {
        const char* what;
        std::string actions;
        mode_t mode;
        std::string stderr_text;
    } cases[] = {
        {"readable by others", good, 0644, "Is other readable"},
        {"writable by the group", good, 0660, "Is group writeable"},
        {"syntax error", "  }\n}\n", 0600, "unknown token '}'"},
        {"content error", good + "  bogus = 1\n", 0600, "Invalid configuration option 'bogus' in group research at 7:3"},
        {"no action", "", 0600, "No actions set!\n"},
        {"missing user", action("a", "    command = \"" + command + "\"\n    user = no_such_user_vx\n"), 0600,
         "No such user 'no_such_user_vx' found for intervention 'a'\n"},
        {"missing group", action("b", "    command = \"" + command + "\"\n    group = no_such_group_vx\n"), 0600,
         "No such group 'no_such_group_vx' found for intervention 'b'\n"},
        {"missing command", good + action("c", "    command = \"/no/such/command\"\n"), 0600,
         "No such intervention command '/no/such/command' for intervention 'c'\n"},
        {"command of another user", with_command(others_script), 0600,
         untrusted + others_script + "' for intervention 'x': '" + others_script + "' is owned by uid 65534, not by root\n"},
        {"group-writable command", with_command(group_writable), 0600,
         untrusted + group_writable + "' for intervention 'x': '" + group_writable + "' is writable by group or others\n"},
        {"command in another user's directory", with_command(in_others_dir), 0600,
         "': directory '" + others_dir + "' lets others than root replace 'cmd.sh'\n"},
        {"link in another user's directory", with_command(others_link), 0600,
         "': directory '" + others_dir + "' lets others than root replace 'true'\n"},
        {"a directory as command", with_command(tree.path()), 0600, "' is not a regular file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_config(c.actions);
        // write_config has just asked for 0600, so the mode under test has to be set afterwards.
        chmod(config_path().c_str(), c.mode);
        const run_result start = run({"-c", config_path()});
        EXPECT_EQ(start.status, 1);
        EXPECT_NE(start.err.find(c.stderr_text), std::string::npos) << start.err;
        EXPECT_TRUE(start.err.ends_with(not_started)) << start.err;
        // A refused start ends before the log is created, so the reason has to be on standard
        // error.
        EXPECT_FALSE(file_exists(log_path()));

        const run_result check = run({"-C", "-c", config_path()});
        EXPECT_EQ(check.status, 1);
        // Compares the whole text, so -C has to give the same reason as a start, down to the last
        // line. The empty standard output rules out a partial dump.
        EXPECT_EQ(check.err, start.err);
        EXPECT_EQ(check.out, "");
    }

    const run_result missing = run({"-c", tree / "absent.conf"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Can not parse configuration file '" + tree / "absent.conf" +
                               "': Can not stat: No such file or directory\n" + not_started);
}

TEST_F(daemon_cli_test, dump_lists_a_configuration_that_passes_every_start_check)
{
    write_config(action("block", "    command = \"/bin/true\"\n    user = nobody\n"
                                 "    command_timeout = 2 m\n    regex = \"[0-9]+\"\n    whitelist = \"1\" \"2\"\n") +
                 action("plain", "    command = \"/bin/true\"\n"));
    // The last -c wins: ignored.conf does not exist, so reading it would fail.
    const run_result result = run({"-c", tree / "ignored.conf", "-C", "-c", config_path()});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, not_started);
    // The timeout of 2 m appears as 120 and the one left out as 30. Each whitelist entry is
    // followed by a comma and a space, the last one too, so two entries give "1, 2, ;".
    EXPECT_EQ(result.out, "START config dump\n"
                          "    input_path:           " + socket_path() + "\n"
                          "    log_path:             " + log_path() + "\n"
                          "    action:   name: block; cmd: /bin/true; user: nobody; group: ; "
                          "command_timeout: 120; regex: [0-9]+; whitelist: 1, 2, ;\n"
                          "    action:   name: plain; cmd: /bin/true; user: ; group: ; command_timeout: 30; "
                          "regex: ; whitelist: ;\n"
                          "END config dump\n");
    EXPECT_FALSE(file_exists(log_path())); // checked, not created
}

TEST_F(daemon_cli_test, fixed_paths_follow_the_root_prefix)
{
    const std::string etc = tree / "etc";
    mkdir(etc.c_str(), 0755);
    mkdir((etc + "/vardex").c_str(), 0755);
    std::filesystem::create_directories(tree / "var/log/vardex"); // the check wants the log's directory
    // write_config is not used because it sets both paths, and here they have to come from the
    // defaults. The file lies where the daemon looks without -c once the root prefix is applied.
    write_file(etc + "/vardex/intervention.conf", "intervention { action a { command = \"/bin/true\" } }\n", 0600);
    const run_result result = run({"-C"}, tree.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("input_path:           " + tree.path() + "/run/vardex_intervention.sock\n"),
              std::string::npos);
    EXPECT_NE(result.out.find("log_path:             " + tree.path() + "/var/log/vardex/intervention.log\n"),
              std::string::npos);
}

TEST_F(daemon_cli_test, log_that_cannot_be_opened_stops_start_up)
{
    // Written out here, since write_config would name a log that can be opened. The directory in
    // this log_path is not created.
    write_file(config_path(),
               "intervention {\n  log_path = \"" + tree / "missing/dir.log" + "\"\n"
               "  action a { command = \"/bin/true\" }\n}\n",
               0600);
    const run_result result = run({"-c", config_path()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Can not open " + tree / "missing/dir.log" + ": No such file or directory\n" + not_started);
    const run_result check = run({"-C", "-c", config_path()});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.err, result.err);
    // In the foreground the log is standard output: nothing to refuse.
    EXPECT_EQ(run({"-C", "-f", "-c", config_path()}).status, 0);
}

} // namespace
} // namespace vardex::intervention::testing
