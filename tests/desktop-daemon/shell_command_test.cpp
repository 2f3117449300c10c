/*
 * Runs small shell commands through run_shell_command and checks the success flag, the two output
 * streams and what was logged. The fixture routes Qt messages into one string for the length of a
 * test and then restores the previous handler, so a test can compare the complete log.
 */
#include "desktop_fixture.hpp"
#include "shell_command.hpp"

#include <QtGlobal>

#include <string>

namespace {

QString logged;

void keep_message(QtMsgType, const QMessageLogContext&, const QString& message)
{
    logged += message + "\n";
}

class shell_command : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensure_core_application();
        logged.clear();
        previous_ = qInstallMessageHandler(keep_message);
    }
    void TearDown() override { qInstallMessageHandler(previous_); }

    QtMessageHandler previous_ = nullptr;
};

TEST_F(shell_command, a_pipeline_gives_its_output_and_errors_apart)
{
    auto result = vardex::desktop::run_shell_command("printf 'one\\ntwo\\n' | grep t; printf 'oops' >&2");
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.output, "two\n");
    EXPECT_EQ(result.errors, "oops");
    EXPECT_TRUE(logged.isEmpty());
}

// The grep finds nothing and exits with 1, which becomes the exit code of the pipeline. The error
// line is logged even when the error text is empty.
TEST_F(shell_command, a_failing_last_command_is_logged_and_fails)
{
    const QString command = "printf 'one\\n' | grep zzz";
    auto result = vardex::desktop::run_shell_command(command);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(logged, "Command failed (exit code 1): " + command + "\nError: \n");
}

TEST_F(shell_command, the_error_text_is_part_of_the_failure_line)
{
    auto result = vardex::desktop::run_shell_command("echo bad >&2; exit 3");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.errors, "bad\n");
    // Two line feeds end the log: one from echo, one added by keep_message.
    EXPECT_EQ(logged, "Command failed (exit code 3): echo bad >&2; exit 3\nError: bad\n\n");
}

TEST_F(shell_command, output_is_decoded_as_utf8)
{
    auto result = vardex::desktop::run_shell_command("printf 'gr\\303\\274n'");
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.output, QString::fromUtf8("gr\xc3\xbcn"));
}

} // namespace
