/*
 * Sends text through a real pipe into a pipe_reader and compares the log lines that come out. The
 * fixture opens the pipe and points the logger at a temporary file; each test builds a reader on
 * the read end, writes to the other end, calls drain to take in what has arrived, then flush to
 * log the lines still held.
 */
#include "intervention/child_output.hpp"

#include "libs/logger.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace vardex::intervention {
namespace {

// Captures the log in a temporary stream for the length of one test.
class pipe_reader_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With the prefix off, lines carry no time, name or pid and can be compared as exact text.
        log_ = std::tmpfile();
        libs::logger_init(libs::INFO, false, "test", log_);
        ASSERT_EQ(pipe(fds_), 0);
    }

    void TearDown() override
    {
        // Takes the logger off log_ before the file is closed, so that no later log line goes to a
        // closed stream.
        libs::logger_init(libs::INFO, true, "unset", nullptr);
        std::fclose(log_);
    }

    // Reads the whole file from its start up to end of file. The position is then at the end
    // again, so lines logged later are appended and a second call returns old and new text
    // together.
    std::string logged()
    {
        std::fflush(log_);
        std::rewind(log_);
        std::string text;
        for (int c; (c = std::fgetc(log_)) != EOF;)
            text += static_cast<char>(c);
        return text;
    }

    void write_and_close(const std::string& text)
    {
        ASSERT_EQ(write(fds_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fds_[1]);
    }

    std::FILE* log_ = nullptr;
    int fds_[2];
    // The quote around the argument is left open; the reader's own text closes it, as the expected
    // "'x' printed to" shows.
    const std::string prefix_ = "Action 'a' with argument 'x";
};

TEST_F(pipe_reader_test, lines_are_held_until_flushed_and_empty_lines_dropped)
{
    pipe_reader reader(fds_[0], "stdout", libs::INFO, prefix_);
    write_and_close("one\n\n\ntwo\nthree");
    reader.drain();
    // The write end is closed, so drain meets the end of input and there is no descriptor left to
    // poll.
    EXPECT_EQ(reader.poll_fd(), -1);
    EXPECT_EQ(logged(), "");
    reader.flush();
    EXPECT_EQ(logged(), "INFO  : Action 'a' with argument 'x' printed to stdout: 'one'\n"
                        "INFO  : Action 'a' with argument 'x' printed to stdout: 'two'\n"
                        "INFO  : Action 'a' with argument 'x' printed to stdout: 'three'\n");
}

TEST_F(pipe_reader_test, drain_returns_while_a_writer_keeps_the_pipe_open)
{
    pipe_reader reader(fds_[0], "stderr", libs::WARN, prefix_);
    ASSERT_EQ(write(fds_[1], "late\r\n", 6), 6);
    reader.drain();
    // The write end is still open, so drain has to come back without waiting for more and keep the
    // descriptor for the next poll.
    EXPECT_EQ(reader.poll_fd(), fds_[0]);
    reader.flush();
    close(fds_[1]);
    EXPECT_EQ(logged(), "WARN  : Action 'a' with argument 'x' printed to stderr: 'late\\x0d'\n");
}

TEST_F(pipe_reader_test, a_large_backlog_is_logged_before_the_end)
{
    pipe_reader reader(fds_[0], "stdout", libs::INFO, prefix_);
    const std::string line(1000, 'z');
    std::string burst;
    // Each pass adds 1001 bytes, until the burst exceeds the limit on held bytes by more than
    // 8192.
    while (burst.size() <= pipe_reader::held_bytes_limit + 8192)
        burst += line + "\n";
    const std::size_t lines = burst.size() / (line.size() + 1);
    std::size_t written = 0;
    while (written < burst.size()) {
        // Writing and draining take turns on one thread. Writing the whole burst first could fill
        // the pipe and block for good, as nobody else reads it.
        const ssize_t n = write(fds_[1], burst.data() + written, std::min<std::size_t>(4096, burst.size() - written));
        ASSERT_GT(n, 0);
        written += static_cast<std::size_t>(n);
        reader.drain();
    }
    // No flush has been called yet, so text here shows that the reader logs by itself once too
    // much is held.
    EXPECT_NE(logged(), "");
    close(fds_[1]);
    reader.drain();
    reader.flush();
    const std::string text = logged();
    std::size_t logged_lines = 0;
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; ++at)
        ++logged_lines;
    EXPECT_GE(logged_lines, lines);
}

} // namespace
} // namespace vardex::intervention
