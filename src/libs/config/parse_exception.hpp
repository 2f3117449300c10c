#pragma once

#include "text_position.hpp"

#include <exception>
#include <string>

namespace vardex::libs::config {

// Syntax error in a configuration file; the text starts with "line:column: ".
class parse_exception : public std::exception {
public:
    parse_exception(text_position position, const std::string& message)
        : position_(position), message_(to_string(position) + ": " + message)
    {
    }
    ~parse_exception() override = default;
    const char* what() const noexcept override { return message_.c_str(); }
    text_position position() const noexcept { return position_; }

private:
    text_position position_;
    std::string message_;
};

} // namespace vardex::libs::config
