/*
 * Walks an input document alongside its shape and collects every mismatch as a line of text,
 * instead of stopping at the first one. `check` dispatches on the shape's kind. The structure,
 * list and map helpers recurse with a ValuePath extended by a member name or index, so each
 * message names the full path, such as `Filters[0].Name`. `Checker` holds only the growing report,
 * and `check_input` uses a fresh one per call.
 */
#include "kestro_core/cloud/aws/protocol/input_check.h"

#include "kestro_core/cloud/aws/protocol/timestamp.h"
#include "kestro_core/cloud/aws/protocol/value_path.h"
#include "kestro_core/cloud/aws/protocol/wire_text.h"

namespace aws::protocol_detail {

namespace {

class Checker {
 public:
  void check(const ShapeRef& shape, const Json& value, const ValuePath& path) {
    // Document shapes, and kUnknown below, accept any value.
    if (shape.is_document()) return;
    switch (shape.kind()) {
      case ShapeType::kStructure:
        return check_structure(shape, value, path);
      case ShapeType::kList:
        return check_list(shape, value, path);
      case ShapeType::kMap:
        return check_map(shape, value, path);
      case ShapeType::kString:
        // A JSON string can still hold invalid UTF-8 bytes in memory, so the bytes are checked as
        // well.
        return expect(value.is_string() && valid_utf8(value.get_ref<const std::string&>()), value, path,
                      "UTF-8 text");
      case ShapeType::kBoolean:
        return expect(value.is_boolean(), value, path, "boolean");
      case ShapeType::kInteger:
      case ShapeType::kLong:
        // Integer and long share one test. 1 passes but 1.0 does not, because it is stored as a
        // floating-point number.
        return expect(value.is_number_integer(), value, path, "integer");
      case ShapeType::kFloat:
      case ShapeType::kDouble:
        return check_float(value, path);
      case ShapeType::kTimestamp:
        return check_timestamp(value, path);
      case ShapeType::kBlob:
        return expect(value.is_string() && is_base64(value.get_ref<const std::string&>()), value, path,
                      "base64 text");
      case ShapeType::kUnknown:
        return;
    }
  }

  std::string report() const { return problems_; }

 private:
  void add(const std::string& problem) {
    if (!problems_.empty()) problems_ += '\n';
    problems_ += problem;
  }

  void expect(bool ok, const Json& value, const ValuePath& path, const char* valid) {
    if (ok) return;
    // The replace handler lets a value containing invalid UTF-8 be shown rather than throw. Text
    // longer than 60 characters is cut to 57 plus "...", so at most 60 are shown.
    std::string shown = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (shown.size() > 60) shown = shown.substr(0, 57) + "...";
    add("Invalid type for parameter " + path.text() + ", value: " + shown + ", valid types: " + valid);
  }

  // A non-object gives one problem, and its members are not examined.
  void check_structure(const ShapeRef& shape, const Json& value, const ValuePath& path) {
    if (!value.is_object()) return expect(false, value, path, "object");
    const Json* required = shape.trait("required");
    if (required != nullptr && required->is_array()) {
      for (const auto& name : *required) {
        if (!name.is_string()) continue;
        auto it = value.find(name.get_ref<const std::string&>());
        // A required member set to null is reported as missing.
        if (it == value.end() || it->is_null()) {
          add("Missing required parameter in input: \"" +
              ValuePath{&path, name.get_ref<const std::string&>()}.text() + "\"");
        }
      }
    }
    // Unknown members are listed with every allowed name. Known members set to null are skipped,
    // not checked.
    for (const auto& [name, member_value] : value.items()) {
      ShapeRef member = shape.member_named(name);
      if (!member) {
        add("Unknown parameter in input: \"" + ValuePath{&path, name}.text() +
            "\", must be one of: " + member_list(shape));
        continue;
      }
      if (!member_value.is_null()) check(member, member_value, ValuePath{&path, name});
    }
  }

  void check_list(const ShapeRef& shape, const Json& value, const ValuePath& path) {
    if (!value.is_array()) return expect(false, value, path, "list");
    ShapeRef member = shape.member();
    for (std::size_t i = 0; i < value.size(); ++i) {
      // Null items are not checked. The path gets the index, e.g. `Filters[2]`.
      if (!value[i].is_null()) check(member, value[i], ValuePath{&path, {}, static_cast<long>(i)});
    }
  }

  void check_map(const ShapeRef& shape, const Json& value, const ValuePath& path) {
    if (!value.is_object()) return expect(false, value, path, "object");
    ShapeRef values = shape.value();
    for (const auto& [key, item] : value.items()) {
      // A bad key is reported under the path `…(key)`, and its value is still checked.
      if (!valid_utf8(key)) expect(false, Json(key), ValuePath{&path, "(key)"}, "UTF-8 text");
      if (!item.is_null()) check(values, item, ValuePath{&path, key});
    }
  }

  void check_float(const Json& value, const ValuePath& path) {
    // Only these three exact spellings are accepted as strings; "nan" or "inf" fail.
    bool ok = value.is_number() ||
              (value.is_string() && (value == "NaN" || value == "Infinity" || value == "-Infinity"));
    expect(ok, value, path, "number");
  }

  void check_timestamp(const Json& value, const ValuePath& path) {
    // Any number is accepted as epoch seconds. Strings must parse with `parse_timestamp`.
    bool ok = value.is_number() ||
              (value.is_string() && parse_timestamp(value.get_ref<const std::string&>()).has_value());
    expect(ok, value, path, "ISO 8601 text or epoch seconds");
  }

  static std::string member_list(const ShapeRef& shape) {
    std::string out;
    // Member names in the shape's order, separated by ", ".
    for (const RefInfo& member : shape.members()) {
      if (!out.empty()) out += ", ";
      out += member.name;
    }
    return out;
  }

  std::string problems_;
};

}  // namespace

std::string check_input(const ShapeRef& shape, const Json& input) {
  Checker checker;
  checker.check(shape, input, ValuePath{});
  return checker.report();
}

}  // namespace aws::protocol_detail
