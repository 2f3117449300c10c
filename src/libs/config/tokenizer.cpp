/*
 * Turns a configuration stream into tokens on demand, keeping one finished token ahead of the
 * caller. next_char() is the one place that reads the stream and moves the position; read_token()
 * builds a token from those characters and stops on the first character after it. The constructor
 * fills the lookahead, and take() hands it out and refills it. White space and # comments yield no
 * token.
 */
#include "tokenizer.hpp"

namespace vardex::libs::config {

namespace {

constexpr int end_of_input = -1;

// The C locale's classes, spelled out so that bytes above 127 never match.
bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

} // namespace

// ch_ starts as a blank, so the white space loop in read_token() is what fetches the first real
// character.
config_tokenizer::config_tokenizer(std::istream& input) : input_(input) { current_ = read_token(); }

config_token config_tokenizer::take()
{
    config_token taken = std::move(current_);
    // Once the input has ended, this yields another end token at the same position.
    current_ = read_token();
    return taken;
}

void config_tokenizer::next_char()
{
    if (at_end_)
        return;
    const auto c = input_.get();
    if (!input_) {
        // Reading the end counts as one more character, once.
        at_end_ = true;
        ch_ = end_of_input;
        ++position_.column;
        return;
    }
    // Going through unsigned char turns byte 0xff into 255, which can't be confused with
    // end_of_input.
    ch_ = static_cast<unsigned char>(c);
    // For "a\nb" the positions are 1:1 for a, 2:0 for the newline, 2:1 for b and 2:2 for the end.
    if (ch_ == '\n') {
        ++position_.line;
        position_.column = 0;
    } else if (ch_ != '\r') {
        ++position_.column;
    }
}

config_token config_tokenizer::read_token()
{
    for (;;) {
        while (ch_ != end_of_input && is_space(ch_))
            next_char();

        config_token token;
        token.position = position_;

        if (ch_ == end_of_input) {
            token.kind = token_kind::end;
            return token;
        }
        if (ch_ == '"' || ch_ == '\'') {
            // There are no escapes: a backslash, a newline or the other kind of quote is ordinary
            // text here.
            const int quote = ch_;
            next_char();
            while (ch_ != end_of_input && ch_ != quote) {
                token.text.push_back(static_cast<char>(ch_));
                next_char();
            }
            // A quote still open at the end gives a symbol, not a string, placed at the opening
            // quote.
            if (ch_ == end_of_input) {
                token.kind = token_kind::symbol;
                return token;
            }
            next_char();
            token.kind = token_kind::string;
            return token;
        }
        if (is_letter(ch_)) {
            while (ch_ != end_of_input && (is_letter(ch_) || is_digit(ch_) || ch_ == '_' || ch_ == '.')) {
                token.text.push_back(static_cast<char>(ch_));
                next_char();
            }
            token.kind = token_kind::identifier;
            return token;
        }
        // Digits end at the first other character, so 10m becomes the number 10 and the identifier
        // m.
        if (is_digit(ch_)) {
            while (ch_ != end_of_input && is_digit(ch_)) {
                token.text.push_back(static_cast<char>(ch_));
                next_char();
            }
            token.kind = token_kind::number;
            return token;
        }
        if (ch_ == '#') {
            while (ch_ != end_of_input && ch_ != '\n' && ch_ != '\r')
                next_char();
            continue;
        }
        token.kind = token_kind::symbol;
        token.text.push_back(static_cast<char>(ch_));
        next_char();
        return token;
    }
}

} // namespace vardex::libs::config
