#pragma once

#include <exception>
#include <string>

namespace vardex::libs {

// Failure without an operating-system error code.
class lib_exception : public std::exception {
public:
    explicit lib_exception(std::string message);
    ~lib_exception() override = default;
    const char* what() const noexcept override;

private:
    std::string message_;
};

// Failure of a system call: the message gets ": " and the description of the
// errno current at construction, so build it right after the failing call.
class errno_exception : public std::exception {
public:
    explicit errno_exception(const std::string& message);
    ~errno_exception() override = default;
    const char* what() const noexcept override;

private:
    std::string message_;
};

} // namespace vardex::libs
