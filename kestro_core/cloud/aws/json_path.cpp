/*
 * Evaluates a small JMESPath-like expression language over nlohmann JSON. json_search splits at
 * the lowest-precedence top-level operator first (||, then comparisons), then handles backtick
 * literals and length(). Anything else goes to evaluate_path, which walks dotted fields, [n]
 * indexes and [] flattens. After the first [] every later step is mapped over the list by project,
 * which drops nulls. find_top_level keeps operators inside brackets, parentheses and literals from
 * splitting an expression.
 */
#include "kestro_core/cloud/aws/json_path.h"

#include <charconv>
#include <functional>
#include <string>
#include <vector>

namespace aws {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Position of `token` at nesting depth 0 (outside brackets, parentheses and literals), or npos.
std::size_t find_top_level(std::string_view text, std::string_view token) {
  int depth = 0;
  bool in_literal = false;
  for (std::size_t i = 0; i + token.size() <= text.size(); ++i) {
    char c = text[i];
    // A backtick toggles literal mode, so the || inside a literal such as `a||b` is never taken as
    // an operator.
    if (c == '`') in_literal = !in_literal;
    if (in_literal) continue;
    if (c == '[' || c == '(') ++depth;
    if (c == ']' || c == ')') --depth;
    if (depth == 0 && text.substr(i, token.size()) == token) return i;
  }
  return std::string_view::npos;
}

Json flatten(const Json& list) {
  Json out = Json::array();
  for (const Json& element : list) {
    if (element.is_array()) {
      for (const Json& inner : element) out.push_back(inner);
    } else {
      out.push_back(element);
    }
  }
  return out;
}

// Negative indexes count from the end: -1 on a 3-element list reads element 2. Anything out of
// range, or a non-array, gives null.
Json index_of(const Json& list, long long index) {
  if (!list.is_array()) return nullptr;
  long long size = static_cast<long long>(list.size());
  if (index < 0) index += size;
  return (index >= 0 && index < size) ? list[static_cast<std::size_t>(index)] : Json();
}

Json field_of(const Json& value, const std::string& name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  return it == value.end() ? Json() : *it;
}

// A projection applies the next steps to each element and drops what comes out null.
Json project(const Json& list, const std::function<Json(const Json&)>& step) {
  Json out = Json::array();
  for (const Json& element : list) {
    Json value = step(element);
    if (!value.is_null()) out.push_back(std::move(value));
  }
  return out;
}

Json evaluate_path(std::string_view path, const Json& document) {
  Json value = document;
  bool projected = false;
  std::size_t pos = 0;
  while (pos < path.size()) {
    if (path[pos] == '.') ++pos;
    if (path[pos] == '[') {
      std::size_t close = path.find(']', pos);
      if (close == std::string_view::npos) return nullptr;
      std::string_view inside = path.substr(pos + 1, close - pos - 1);
      pos = close + 1;
      if (inside.empty()) {
        // Before any projection, [] needs an array; once projected, each further [] flattens the
        // projected list one more level.
        if (!projected && !value.is_array()) return nullptr;
        value = flatten(value);
        projected = true;
        continue;
      }
      long long index = 0;
      auto [end, error] = std::from_chars(inside.data(), inside.data() + inside.size(), index);
      if (error != std::errc() || end != inside.data() + inside.size()) return nullptr;
      value = projected ? project(value, [&](const Json& e) { return index_of(e, index); })
                        : index_of(value, index);
      continue;
    }
    std::size_t end = path.find_first_of(".[", pos);
    std::string name(path.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    pos = end == std::string_view::npos ? path.size() : end;
    value =
        projected ? project(value, [&](const Json& e) { return field_of(e, name); }) : field_of(value, name);
    // Without a projection, a missing field ends the walk with null; inside one, elements lacking
    // the field are simply dropped.
    if (!projected && value.is_null()) return nullptr;
  }
  return value;
}

bool compare(const Json& left, std::string_view op, const Json& right) {
  if (op == "==") return left == right;
  if (op == "!=") return left != right;
  // Equality compares any JSON types. Ordering compares only two numbers, as doubles, and is
  // otherwise false, so `"a"` < `1` is false.
  if (!left.is_number() || !right.is_number()) return false;
  double a = left.get<double>(), b = right.get<double>();
  if (op == ">") return a > b;
  if (op == ">=") return a >= b;
  if (op == "<") return a < b;
  return a <= b;
}

}  // namespace

bool json_truthy(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  // nlohmann's empty() is false for every string, so strings are asked for their own length.
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  if (value.is_array() || value.is_object()) return !value.empty();
  // Numbers are truthy, zero included.
  return true;
}

Json json_search(std::string_view expression, const Json& document) {
  expression = trim(expression);
  if (std::size_t at = find_top_level(expression, "||"); at != std::string_view::npos) {
    Json left = json_search(expression.substr(0, at), document);
    // "Name || `0`" returns Name unless it is null, false, an empty string or an empty array or
    // object; in those cases it returns 0.
    return json_truthy(left) ? left : json_search(expression.substr(at + 2), document);
  }
  // ">=" and "<=" are tried before ">" and "<", so "a >= b" is never split at ">" with "= b" left
  // on the right.
  for (std::string_view op : {"==", "!=", ">=", "<=", ">", "<"}) {
    if (std::size_t at = find_top_level(expression, op); at != std::string_view::npos) {
      return compare(json_search(expression.substr(0, at), document), op,
                     json_search(expression.substr(at + op.size()), document));
    }
  }
  if (expression.size() >= 2 && expression.front() == '`' && expression.back() == '`') {
    Json literal = Json::parse(expression.substr(1, expression.size() - 2), nullptr, false);
    return literal.is_discarded() ? Json() : literal;
  }
  if (expression.starts_with("length(") && expression.ends_with(")")) {
    Json inner = json_search(expression.substr(7, expression.size() - 8), document);
    if (inner.is_array() || inner.is_object() || inner.is_string()) {
      // Strings count bytes, arrays count elements and objects count members; anything else, null
      // included, gives null.
      return inner.is_string() ? inner.get<std::string>().size() : inner.size();
    }
    return nullptr;
  }
  return evaluate_path(expression, document);
}

}  // namespace aws
