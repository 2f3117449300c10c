#pragma once

#include "text_position.hpp"

#include <istream>
#include <string>

namespace vardex::libs::config {

enum class token_kind : int { end = 0, string = 1, identifier = 2, number = 3, symbol = 4 };

struct config_token {
    token_kind kind = token_kind::end;
    text_position position;
    std::string text;
};

// Splits configuration text into tokens, one token of lookahead.
// Never throws: a read error counts as the end of input.
class config_tokenizer {
public:
    explicit config_tokenizer(std::istream& input);

    const config_token& current() const { return current_; }
    config_token take();

private:
    void next_char();
    config_token read_token();

    std::istream& input_;
    text_position position_;
    int ch_ = ' ';
    bool at_end_ = false;
    config_token current_;
};

} // namespace vardex::libs::config
