/*
 * Builds the tree of groups and options by recursive descent over a single tokenizer. parse_body
 * takes a key and lets the token after it decide between an option and a subgroup; for a subgroup
 * with a body, parse_subgroup calls parse_body again one level deeper. Tokens are consumed in file
 * order, and current() looks at the next one without taking it. The first error throws, and the
 * tree built so far is dropped.
 */
#include "parser.hpp"

#include "parse_exception.hpp"

#include <algorithm>

namespace vardex::libs::config {

namespace {

bool is_name(const config_token& token)
{
    return token.kind == token_kind::string || token.kind == token_kind::identifier;
}

// A number can be a value but neither a key nor a label.
bool is_value(const config_token& token) { return is_name(token) || token.kind == token_kind::number; }

// Bounds the recursion so that hostile input cannot exhaust the stack.
constexpr unsigned max_nesting = 64;

void parse_body(config_tokenizer& tokens, config_group& group, unsigned depth);

// Called once the opening brace has been taken; parse_body consumes the matching closing one.
config_group parse_subgroup(config_tokenizer& tokens, const config_token& key, std::string label, unsigned depth)
{
    // The root has depth 0 and its subgroups depth 1, so 64 levels are accepted and the 65th is
    // refused.
    if (depth > max_nesting)
        throw parse_exception(key.position, "config group '" + key.text + "' nested too deeply");
    config_group subgroup;
    subgroup.name = key.text;
    subgroup.label = std::move(label);
    subgroup.position = key.position;
    parse_body(tokens, subgroup, depth);
    return subgroup;
}

void parse_option(config_tokenizer& tokens, config_group& group, const config_token& key, const config_token& assign)
{
    if (assign.text != "=")
        throw parse_exception(assign.position, "expected '=' instead of '" + assign.text + "'");
    const config_token first = tokens.take();
    if (!is_value(first))
        throw parse_exception(first.position, "expected a value instead of '" + first.text + "'");

    config_option option{key.text, {first.text}, key.position};
    // Values run on to the end of the line on which the first value stands, not the key's line.
    // With "a = 1 2" and "b = 3" on the next line, a gets 1 and 2, and b is left to be the next
    // key.
    while (is_value(tokens.current()) && tokens.current().position.line == first.position.line)
        option.values.push_back(tokens.take().text);
    // emplace would silently keep an older entry, but parse_body has already refused a repeated
    // key.
    group.options.emplace(key.text, std::move(option));
}

void parse_body(config_tokenizer& tokens, config_group& group, unsigned depth)
{
    // The root ends only at the end of input and a nested group only at "}", so a stray "}" at the
    // top level is an unknown token.
    const bool nested = depth > 0;
    for (;;) {
        const config_token key = tokens.take();
        if (!is_name(key)) {
            if (nested && key.kind == token_kind::symbol && key.text == "}")
                return;
            if (key.kind == token_kind::end) {
                if (!nested)
                    return;
                throw parse_exception(key.position, "config group '" + group.name + "' not closed");
            }
            throw parse_exception(key.position, "unknown token '" + key.text + "'");
        }

        // Only this group's own options are searched, so the same key may be used again inside a
        // subgroup.
        if (auto earlier = group.options.find(key.text); earlier != group.options.end())
            throw parse_exception(key.position,
                                  "key '" + key.text + "' already defined at " + to_string(earlier->second.position));

        const config_token next = tokens.take();
        if (next.text == "{") {
            group.subgroups.push_back(parse_subgroup(tokens, key, {}, depth + 1));
        } else if (is_name(next)) {
            // A name after the key is a label, and the token after that tells whether a body
            // follows. Without a brace the group is stored with name, label and position but no
            // contents, and the token looked at stays for the next round.
            if (tokens.current().text == "{") {
                const config_token brace = tokens.take();
                auto same_label = std::find_if(group.subgroups.begin(), group.subgroups.end(),
                                               [&](const config_group& g) { return g.label == next.text; });
                if (same_label != group.subgroups.end())
                    throw parse_exception(brace.position, "subgroup " + next.text + " already defined at " +
                                                              to_string(same_label->position));
                group.subgroups.push_back(parse_subgroup(tokens, key, next.text, depth + 1));
            } else {
                config_group empty;
                empty.name = key.text;
                empty.label = next.text;
                empty.position = key.position;
                group.subgroups.push_back(std::move(empty));
            }
        } else {
            parse_option(tokens, group, key, next);
        }
    }
}

} // namespace

config_group parse_config(config_tokenizer& tokens)
{
    config_group root;
    // Depth 0 is what marks this group as the root.
    parse_body(tokens, root, 0);
    return root;
}

} // namespace vardex::libs::config
