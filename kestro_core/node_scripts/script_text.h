// Text helpers of the node-script builders: how a value is made safe for the place it lands in, and
// the small template filler that puts values into the fixed script texts.
//
// The first-boot scripts run as root on machines nobody watches, so every value that reaches a script
// goes through one of the quoting helpers below. All functions are pure and thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestro::node_scripts {

// `text` as one single-quoted bash word: the shell takes it as literal text whatever it holds
// (quotes, $, backquotes, ;, newlines). A single quote is written as '\''.
std::string shell_quote(std::string_view text);

// `text` as a double-quoted JSON string literal (also a valid Python 3 string literal), UTF-8 kept;
// invalid UTF-8 is replaced, never an error.
std::string json_string_literal(std::string_view text);

// Every non-empty line of `text` with `prefix` in front (for blocks inside if/else).
std::string indent_lines(std::string_view text, std::string_view prefix);

// One replacement of a template: every "{{name}}" becomes `value`.
using Fill = std::pair<std::string_view, std::string>;

// `text` with every "{{name}}" of `fills` replaced by its value. Values are inserted as they are:
// quote them first. A placeholder that names no fill stays unchanged (the unit tests look for "{{").
std::string fill_template(std::string_view text, const std::vector<Fill>& fills);

}  // namespace kestro::node_scripts
