/*
 * Tests the desktop daemon's calls for the AI detector (status, start and stop, configuration,
 * inference count) and its event total. A shell script takes the place of the container tool:
 * tests write the answers it gives and read back the calls it recorded. Each fixture prepares
 * files, and sometimes the environment or command line, in before_daemon, and then the tests call
 * the daemon and compare result codes and output strings. Derived fixtures call the base
 * before_daemon first, because it creates the tool and the directories that they rely on.
 */
#include "desktop_fixture.hpp"

#include <QNetworkInterface>
#include <QThread>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

const std::string app_files = "/opt/apps/vardex.net.ai/files";
const std::string config_yaml = app_files + "/config.yaml";

// Loopback does not count, and neither does an interface without a hardware address. The start
// tests are skipped when this returns false.
bool machine_has_network_interface()
{
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsLoopBack) && flags.testFlag(QNetworkInterface::IsUp) &&
            flags.testFlag(QNetworkInterface::IsRunning) && !interface.hardwareAddress().isEmpty())
            return true;
    }
    return false;
}

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
size_t count_of(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class ai_detector : public desktop_test {
protected:
    // Stand-in of the container tool, first on the daemon's PATH: records its
    // arguments, answers list and info from files, run and kill with a
    // settable output and exit status.
    void before_daemon() override
    {
        // The call is recorded before the answer is given, even for a command the script does not
        // know. A missing list or info file gives empty output and status 0, which is how an
        // absent application looks; run and kill succeed unless a status file says otherwise.
        write_file("/bin/tovarin", R"sh(#!/bin/sh
state="$VARDEX_ROOT/tovarin"
echo "$*" >> "$state/calls"
case "$1" in
list|info) cat "$state/$1" 2>/dev/null; exit 0 ;;
run|kill) cat "$state/$1.out" 2>/dev/null; exit "$(cat "$state/$1.status" 2>/dev/null || echo 0)" ;;
esac
exit 1
)sh");
        // The daemon finds the script through PATH, so it must be executable.
        fs::permissions(path("/bin/tovarin"), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add);
        fs::create_directories(path("/tovarin"));
        fs::create_directories(path("/usr/bin"));
        // Puts the real interpreter at the same place under the test's root.
        fs::create_symlink("/usr/bin/python3", path("/usr/bin/python3"));
    }

    void install_app() const
    {
        // The second application checks that the wanted one is picked out of a longer list. The
        // info answer names the files with their full paths under the root, one on each line.
        write_file("/tovarin/list", "vardex.net.ai   1.2.0   AI network detector\nother.app   1.0\n");
        write_file("/tovarin/info", path(app_files) + "/bin/vardex_inference\n" + path(config_yaml) + "\n" +
                                        path(app_files) + "/bin/getCount.py\n");
    }

    std::string tovarin_calls() const { return read_file("/tovarin/calls"); }
    // Expected answers are 2 when not installed, 0 when installed but not running, and 1 when
    // running.
    int status() { return result_of(call("getServiceStatus", {QString("vardex.net.ai"), 0})); }
    // A start of 1 starts and 0 stops. The tests expect 0 for success, -1 when the tool fails, -2
    // without a network interface and -3 when the address does not answer.
    int control(int start) { return result_of(call("setServiceStatus", {QString("vardex.net.ai"), start, 0})); }
};

TEST_F(ai_detector, status_follows_installation_and_the_inference_process)
{
    EXPECT_EQ(status(), 2);
    install_app();
    EXPECT_EQ(status(), 0);

    // Python ignores the last argument, which is there only to put the inference program's path on
    // the process's command line.
    QProcess inference;
    // The interpreter itself: a wrapper on PATH (pyenv's shims) would run under other command lines first.
    inference.start("/usr/bin/python3", {"-c", "import time; time.sleep(300)", "/opt/apps/vardex.net.ai/files/bin/vardex_inference"});
    ASSERT_TRUE(inference.waitForStarted());
    EXPECT_EQ(status(), 1);
    inference.kill();
    // Reaps the child, so the process is gone before the status is asked for again.
    inference.waitForFinished();
    EXPECT_EQ(status(), 0);
    // Asking for the status must not start the application.
    EXPECT_EQ(count_of(tovarin_calls(), "run"), 0u);
}

TEST_F(ai_detector, stopping_reports_what_the_container_tool_says)
{
    install_app();
    struct row {
        const char* output;
        const char* status;
        int expected;
    };
    // The second row exits with 0 but does not print "stopped", so a zero exit status alone must
    // not pass as success.
    const row rows[] = {{"stopped\n", "0", 0}, {"kill failed\n", "0", -1}, {"", "1", -1}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.output);
        write_file("/tovarin/kill.out", r.output);
        write_file("/tovarin/kill.status", r.status);
        EXPECT_EQ(control(0), r.expected);
    }
    // Comparing the whole record also shows that stopping asks the tool for nothing but the kill.
    EXPECT_EQ(tovarin_calls(), "kill vardex.net.ai\nkill vardex.net.ai\nkill vardex.net.ai\n");
}

// Starting needs a network interface; the reachability address is a local
// web server that the test can stop.
class ai_detector_start : public ai_detector {
protected:
    // The skip returns before the web server is started. Otherwise the server has to be listening
    // before the daemon starts, because its address is handed over in the daemon's environment.
    void before_daemon() override
    {
        if (!machine_has_network_interface())
            GTEST_SKIP() << "this machine has no network interface up and running besides loopback";
        ai_detector::before_daemon();
        install_app();
        // Port 0 lets the system choose a free port; the script prints the number, flushed at
        // once, and the test reads it as the first line.
        web_.start("python3", {"-c", "import http.server as h; s = h.HTTPServer(('127.0.0.1', 0), "
                                     "h.SimpleHTTPRequestHandler); print(s.server_address[1], flush=True); "
                                     "s.serve_forever()"});
        ASSERT_TRUE(web_.waitForStarted());
        ASSERT_TRUE(web_.waitForReadyRead(10000));
        const QString port = QString::fromUtf8(web_.readLine().trimmed());
        extra_environment_.insert("VARDEX_REACHABILITY_URL", "http://127.0.0.1:" + port + "/");
    }
    // Also fine after a skip: killing a QProcess that was never started does nothing.
    void TearDown() override
    {
        web_.kill();
        web_.waitForFinished();
        ai_detector::TearDown();
    }

    // The tool is started in the background: its record can come after the answer.
    bool wait_for_runs(size_t runs) const
    {
        // Looks every 20 ms for about 30 seconds, and returns as soon as the count is exactly the
        // one wanted.
        for (int waited_ms = 0; waited_ms < 30000; waited_ms += 20) {
            if (count_of(tovarin_calls(), "run vardex.net.ai") == runs)
                return true;
            QThread::msleep(20);
        }
        return false;
    }

    QProcess web_;
};

TEST_F(ai_detector_start, without_dga_detection_the_app_is_run)
{
    write_file(config_yaml, "dga_detect: 0\n");
    EXPECT_EQ(control(1), 0);
    EXPECT_TRUE(wait_for_runs(1));
}

TEST_F(ai_detector_start, with_dga_detection_the_address_must_answer)
{
    write_file(config_yaml, "dga_detect: 1\n");
    EXPECT_EQ(control(1), 0);
    EXPECT_TRUE(wait_for_runs(1));

    // The first start succeeded with the server up, so the server's absence is the only thing that
    // changes the answer to -3.
    web_.kill();
    web_.waitForFinished();
    EXPECT_EQ(control(1), -3);
    // Had it been started, the backgrounded tool would have recorded it meanwhile.
    EXPECT_EQ(control(0), 0);
    // The one recorded run belongs to the first start.
    EXPECT_EQ(count_of(tovarin_calls(), "run vardex.net.ai"), 1u);
}

// The daemon runs in a network namespace of its own whose only interface is
// loopback, up and running; the bus socket is a path and still reachable.
class ai_detector_loopback_only : public ai_detector {
protected:
    void before_daemon() override
    {
        QProcess probe;
        // Tries the steps that daemon_command needs, so a machine that does not permit them skips
        // the test instead of failing in it.
        probe.start("unshare", {"--net", "--", "ip", "link", "set", "lo", "up"});
        if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
            GTEST_SKIP() << "cannot make a network namespace here: " << probe.readAllStandardError().toStdString();
        ai_detector::before_daemon();
        install_app();
        write_file(config_yaml, "dga_detect: 0\n");
    }
    QStringList daemon_command() const override
    {
        // The daemon's path follows the script and so becomes $0 inside sh. With exec the daemon
        // replaces the shell, so signals sent to the started process reach the daemon itself.
        return {"unshare", "--net", "--", "sh", "-c", "ip link set lo up && exec \"$0\"", VARDEX_DESKTOP_DAEMON};
    }
};

TEST_F(ai_detector_loopback_only, starting_needs_an_interface_besides_loopback)
{
    // DGA detection is off in the configuration, so the refusal cannot come from the reachability
    // check.
    EXPECT_EQ(control(1), -2);
    EXPECT_EQ(count_of(tovarin_calls(), "run"), 0u);
}

class ai_settings : public ai_detector {
protected:
    void before_daemon() override
    {
        ai_detector::before_daemon();
        install_app();
        write_file(config_yaml, original);
        // Lets a relative script path in the tool's output be found under the root.
        daemon_.setWorkingDirectory(QString::fromStdString(root_));
    }
    QDBusMessage get(const QString& key) { return call("getAiConfig", {key}); }
    int set(const QString& key, const QString& value) { return result_of(call("setAiConfig", {key, value})); }

    // Holds a comment, an inline list, unquoted strings and a bare "yes", which a rewrite would
    // change. A file still equal to this text has therefore not been rewritten.
    const std::string original = R"(# detector settings
dga_detect: 1
model:
  threshold: 5
  name: dga
  ratio: 0.5
  enabled: yes
  tags: [a, b]
empty:
)";
};

TEST_F(ai_settings, reading_dotted_keys)
{
    struct row {
        const char* key;
        int result;
        const char* value;
    };
    // Scalars come back as they are spelled, so "yes" stays "yes", and an empty value reads as
    // "null". Maps, lists, missing keys, an empty key and a path that goes below a scalar all give
    // -1 and an empty string.
    const row rows[] = {
        {"dga_detect", 0, "1"},         {"model.threshold", 0, "5"}, {"model.name", 0, "dga"},
        {"model.enabled", 0, "yes"},    {"empty", 0, "null"},        {"model", -1, ""},
        {"model.tags", -1, ""},         {"model.missing", -1, ""},   {"missing", -1, ""},
        {"dga_detect.deeper", -1, ""}, {"", -1, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.key);
        QDBusMessage reply = get(r.key);
        EXPECT_EQ(result_of(reply), r.result);
        EXPECT_EQ(out_string(reply, 1), r.value);
    }
}

TEST_F(ai_settings, writing_normalises_the_whole_file)
{
    ASSERT_EQ(set("model.threshold", "10"), 0);
    // Setting one key rewrites everything: the comment goes, strings and 0.5 gain quotes, "yes"
    // becomes true, the inline list is spread over lines and the empty value becomes "~". The
    // integers stay unquoted.
    EXPECT_EQ(read_file(config_yaml), R"(dga_detect: 1
model:
  threshold: 10
  name: "dga"
  ratio: "0.5"
  enabled: true
  tags:
    - "a"
    - "b"
empty: ~)");
    EXPECT_EQ(out_string(get("model.threshold"), 1), "10");
}

// The scalar 1 under dga_detect gives way to a map, and the missing parents of new.deep.key are
// created on the way.
TEST_F(ai_settings, writing_through_a_scalar_makes_a_map)
{
    ASSERT_EQ(set("dga_detect.level", "high"), 0);
    ASSERT_EQ(set("switch", "yes"), 0);
    ASSERT_EQ(set("new.deep.key", "0.25"), 0);
    const std::string text = read_file(config_yaml);
    // Position 0 also shows that the leading comment is gone.
    EXPECT_EQ(text.find("dga_detect:\n  level: \"high\"\n"), 0u) << text;
    EXPECT_NE(text.find("switch: true\n"), std::string::npos) << text;
    EXPECT_NE(text.find("new:\n  deep:\n    key: \"0.25\""), std::string::npos) << text;
    EXPECT_EQ(out_string(get("dga_detect.level"), 1), "high");
}

TEST_F(ai_settings, refused_writes_leave_the_file_unchanged)
{
    EXPECT_EQ(set("", "1"), -1);
    EXPECT_EQ(set("model.threshold", ""), -1);
    EXPECT_EQ(read_file(config_yaml), original);

    // A file that does not parse can be neither read nor written, and its text must survive the
    // attempt.
    const std::string broken = "model: [unclosed\n";
    write_file(config_yaml, broken);
    EXPECT_EQ(result_of(get("model")), -1);
    EXPECT_EQ(set("model.threshold", "1"), -1);
    EXPECT_EQ(read_file(config_yaml), broken);
}

TEST_F(ai_settings, without_the_application_there_is_no_configuration)
{
    // The tool still lists the application; only its file paths are gone. The configuration file
    // is still there too, but must be neither read nor changed.
    write_file("/tovarin/info", "");
    EXPECT_EQ(result_of(get("dga_detect")), -1);
    EXPECT_EQ(set("dga_detect", "0"), -1);
    EXPECT_EQ(read_file(config_yaml), original);
}

TEST_F(ai_settings, inference_count_is_what_the_script_prints)
{
    // The tool names the script, but the file does not exist yet, so the call fails and still
    // gives "0" as the count.
    QDBusMessage reply = call("getAiInferencesCount");
    EXPECT_EQ(result_of(reply), -1);
    EXPECT_EQ(out_string(reply, 1), "0");

    write_file(app_files + "/bin/getCount.py", "print(4711)\n");
    reply = call("getAiInferencesCount");
    EXPECT_EQ(result_of(reply), 0);
    EXPECT_EQ(out_string(reply, 1), "4711");

    // When the script exits with an error, the 12 it printed is dropped for "0", yet the call
    // itself succeeds.
    write_file(app_files + "/bin/getCount.py", "print(12)\nraise SystemExit(1)\n");
    reply = call("getAiInferencesCount");
    EXPECT_EQ(result_of(reply), 0);
    EXPECT_EQ(out_string(reply, 1), "0");
}

// The script path comes from the container tool's output: whatever it holds,
// it is the one argument of python3, never shell text or an option.
TEST_F(ai_settings, the_count_script_path_is_run_as_a_path)
{
    struct row {
        const char* what;
        std::string script;
        bool listed_relative; // to the service's working directory, the root
    };
    const std::string name = "/vardex.net.ai.getCount.py";
    // The text ${VARDEX_ROOT} is meant literally and is part of the file name. Only a shell would
    // expand it and create the pwned file.
    const row rows[] = {
        {"a command list", app_files + "/x;touch ${VARDEX_ROOT}/pwned;" + name, false},
        {"a command substitution", app_files + "/$(touch ${VARDEX_ROOT}/pwned)" + name, false},
        {"a space", app_files + "/get count" + name, false},
        {"an option", "/-c" + name, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        write_file(r.script, "print(7)\n");
        // Dropping the leading slash turns "/-c/vardex.net.ai.getCount.py" into a relative path
        // that begins with "-c", which python3 would read as its option if it were passed as it
        // stands.
        const std::string listed = r.listed_relative ? r.script.substr(1) : path(r.script);
        write_file("/tovarin/info", path(config_yaml) + "\n" + listed + "\n");
        QDBusMessage reply = call("getAiInferencesCount");
        EXPECT_EQ(result_of(reply), 0);
        // The 7 proves that the script at exactly this path ran, not merely that nothing else did.
        EXPECT_EQ(out_string(reply, 1), "7");
        EXPECT_FALSE(fs::exists(path("/pwned")));
    }
}

using engine_counter = desktop_test;

TEST_F(engine_counter, event_total_comes_from_the_state_file)
{
    const std::string state = "/var/lib/vardex/var/run/vardex-research.state";
    // No state file exists yet, so the call fails with an empty count.
    QDBusMessage reply = call("getEventTotalCount");
    EXPECT_EQ(result_of(reply), -1);
    EXPECT_EQ(out_string(reply, 1), "");

    struct row {
        const char* file;
        const char* count;
    };
    // The first row has other keys around the wanted one. In the second, one value lacks quotes
    // and the other its closing quote, so neither counts. A file without a usable value still
    // gives result 0, with an empty count.
    const row rows[] = {
        {"# State file\ntotal_events_decoded='99'x\nevents_processed='1234'\nevents_dropped='0'\n", "1234"},
        {"events_processed=1234\nevents_processed='77\n", ""},
        {"events_dropped='0'\n", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.file);
        write_file(state, r.file);
        reply = call("getEventTotalCount");
        EXPECT_EQ(result_of(reply), 0);
        EXPECT_EQ(out_string(reply, 1), r.count);
    }
}

} // namespace
