/*
 * Implements two exception types that own their message text. errno_exception differs by adding
 * the description of the current errno while it is being built.
 */
#include "exceptions.hpp"

#include <cerrno>
#include <cstring>

namespace vardex::libs {

lib_exception::lib_exception(std::string message) : message_(std::move(message)) {}

const char* lib_exception::what() const noexcept { return message_.c_str(); }

namespace {

std::string with_errno_text(const std::string& message, int error)
{
    char buffer[511];
    // GNU strerror_r: returns either its own static text or the filled buffer.
    const char* description = strerror_r(error, buffer, sizeof buffer);
    // The result is used rather than the buffer, which may be left unfilled; joining copies the
    // text before the buffer goes away.
    if (description == nullptr)
        return message + ": !Could not get string representation of " + std::to_string(error) + "!";
    return message + ": " + description;
}

} // namespace

// errno is passed by value, so string work inside the helper can't change the code being
// described.
errno_exception::errno_exception(const std::string& message) : message_(with_errno_text(message, errno)) {}

const char* errno_exception::what() const noexcept { return message_.c_str(); }

} // namespace vardex::libs
