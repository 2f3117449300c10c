/*
 * Builds what the daemon tests share: configuration files and scripts in the test's tree, and a
 * daemon process that is started and stopped around them. A test writes its configuration first,
 * then calls start(), sends its datagrams and ends with stop(). The recorder script and recorded()
 * are two ends of one format, so a file name changed in one has to change in the other.
 */
#include "daemon_fixture.hpp"

#include <sys/stat.h>

#include <csignal>
#include <filesystem>

namespace vardex::intervention::testing {

void daemon_test::write_config(const std::string& actions) const
{
    write_file(config_path(),
               "intervention {\n"
               "  input_path = \"" + socket_path() + "\"\n"
               "  log_path = \"" + log_path() + "\"\n" + actions + "}\n",
               0600);
}

std::string daemon_test::write_script(const std::string& name, const std::string& body) const
{
    const std::string path = tree / name;
    write_file(path, "#!/bin/sh\n" + body, 0755);
    return path;
}

std::string daemon_test::recorder() const
{
    const std::string runs = tree / "runs";
    mkdir(runs.c_str(), 0777);
    // mkdir applies the umask and changes nothing when the directory exists, so the mode is set
    // again. Commands that run as nobody have to create entries here.
    chmod(runs.c_str(), 0777);
    // A run's number is the count of entries already there, so the first is 0; two runs at once
    // could get the same number. The working_directory file comes last, and tests wait for it as
    // the sign that a run is complete.
    return write_script("record.sh", "run=" + runs + "/$(ls " + runs + " | wc -l)\n"
                                     "umask 022\n"
                                     "mkdir \"$run\"\n"
                                     "printf '%s' \"$1\" > \"$run/argument\"\n"
                                     "echo $# > \"$run/argument_count\"\n"
                                     "id -u > \"$run/uid\"\n"
                                     "id -g > \"$run/gid\"\n"
                                     "id -G > \"$run/groups\"\n"
                                     "pwd > \"$run/working_directory\"\n");
}

int daemon_test::recorded_count() const
{
    const std::string runs = tree / "runs";
    if (!file_exists(runs))
        return 0;
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(runs))
        ++count;
    return count;
}

recorded_run daemon_test::recorded(int run) const
{
    const std::string dir = tree / ("runs/" + std::to_string(run));
    const auto field = [&](const char* name) {
        std::string text = read_file(dir + "/" + name);
        // echo, id and pwd add a line end, which is dropped. The argument was written by printf
        // without one, so it is returned unchanged.
        if (name != std::string("argument") && !text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    };
    return {field("argument"), field("argument_count"), field("uid"),
            field("gid"),      field("groups"),         field("working_directory")};
}

std::unique_ptr<daemon_process> daemon_test::start(const std::vector<std::string>& extra_arguments,
                                                   launch_options options) const
{
    // Replaces the arguments a caller put in options; further ones have to come through
    // extra_arguments.
    options.arguments = {"-c", config_path(), "-v"};
    options.arguments.insert(options.arguments.end(), extra_arguments.begin(), extra_arguments.end());
    auto daemon = std::make_unique<daemon_process>(options, tree.path());
    // The socket has to exist before a test sends to it.
    EXPECT_TRUE(wait_for_text(log_path(), "[iw] socket created")) << daemon->standard_error() << log();
    return daemon;
}

void daemon_test::stop(daemon_process& daemon) const
{
    daemon.send_signal(SIGTERM);
    EXPECT_EQ(daemon.wait_exit(), 0) << log();
}

} // namespace vardex::intervention::testing
