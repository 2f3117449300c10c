/*
 * Checks the three exception types: how they are related and how they build their text.
 * errno_exception adds the system's description of errno to the message, and parse_exception puts
 * the position in front of it.
 */
#include "libs/config/parse_exception.hpp"
#include "libs/exceptions.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <type_traits>

namespace {

using vardex::libs::errno_exception;
using vardex::libs::lib_exception;
using vardex::libs::config::parse_exception;
using vardex::libs::config::text_position;

TEST(error_types, each_derives_directly_from_std_exception)
{
    static_assert(std::is_base_of_v<std::exception, lib_exception>);
    static_assert(std::is_base_of_v<std::exception, errno_exception>);
    static_assert(std::is_base_of_v<std::exception, parse_exception>);
    // A handler for lib_exception alone therefore doesn't catch an errno_exception.
    static_assert(!std::is_base_of_v<lib_exception, errno_exception>);
    EXPECT_STREQ(lib_exception("Is other readable").what(), "Is other readable");
}

TEST(error_types, errno_text_uses_errno_at_construction)
{
    struct row {
        int error;
        const char* message;
    };
    const row rows[] = {{EAGAIN, "Can not fork"}, {0, "Bind address to long: 120/108"}, {ENOENT, "Can not stat"}};
    for (const row& r : rows) {
        // Must be set directly before the constructor, which reads errno; any library call in
        // between could change it.
        errno = r.error;
        const errno_exception e(r.message);
        errno = EPERM; // later changes must not leak into the text
        EXPECT_EQ(std::string(e.what()), std::string(r.message) + ": " + std::strerror(r.error)) << r.error;
    }
}

TEST(error_types, errno_zero_ends_with_its_description)
{
    errno = 0;
    // The exception is a temporary that ends with this statement, so its text is copied into a
    // string.
    const std::string text = errno_exception("Can not chmod on '/x'").what();
    // The description of errno 0 differs between C libraries, so it is asked for and not written
    // out.
    EXPECT_EQ(text, std::string("Can not chmod on '/x': ") + std::strerror(0));
}

TEST(error_types, parse_exception_prefixes_position)
{
    const parse_exception at_start(text_position{1, 1}, "unknown token '}'");
    EXPECT_STREQ(at_start.what(), "1:1: unknown token '}'");
    EXPECT_EQ(at_start.position(), (text_position{1, 1}));
    EXPECT_STREQ(parse_exception(text_position{12, 5}, "x").what(), "12:5: x");
}

} // namespace
