#include "kestro_core/cloud/aws/protocol/input_check.h"

#include "kestro_core/cloud/aws/protocol/timestamp.h"
#include "kestro_core/cloud/aws/protocol/wire_text.h"

namespace aws::protocol_detail {

namespace {

class Checker {
 public:
  void check(const ShapeRef& shape, const Json& value, const std::string& path) {
    std::string_view type = shape.type();
    if (shape.is_document()) return;
    if (type == "structure") return check_structure(shape, value, path);
    if (type == "list") return check_list(shape, value, path);
    if (type == "map") return check_map(shape, value, path);
    if (type == "string") return expect(value.is_string(), value, path, "text");
    if (type == "boolean") return expect(value.is_boolean(), value, path, "boolean");
    if (shape.is_integer()) return expect(value.is_number_integer(), value, path, "integer");
    if (shape.is_float()) return check_float(value, path);
    if (type == "timestamp") return check_timestamp(value, path);
    if (type == "blob") {
      return expect(value.is_string() && base64_decode(value.get_ref<const std::string&>()).has_value(),
                    value, path, "base64 text");
    }
  }

  std::string report() const { return problems_; }

 private:
  void add(const std::string& problem) {
    if (!problems_.empty()) problems_ += '\n';
    problems_ += problem;
  }

  void expect(bool ok, const Json& value, const std::string& path, const char* valid) {
    if (ok) return;
    std::string shown = value.dump();
    if (shown.size() > 60) shown = shown.substr(0, 57) + "...";
    add("Invalid type for parameter " + path + ", value: " + shown + ", valid types: " + valid);
  }

  void check_structure(const ShapeRef& shape, const Json& value, const std::string& path) {
    if (!value.is_object()) return expect(false, value, path, "object");
    const Json* members = shape.members();
    const Json* required = shape.trait("required");
    if (required != nullptr && required->is_array()) {
      for (const auto& name : *required) {
        if (!name.is_string()) continue;
        auto it = value.find(name.get_ref<const std::string&>());
        if (it == value.end() || it->is_null()) {
          add("Missing required parameter in input: \"" + join(path, name.get<std::string>()) + "\"");
        }
      }
    }
    for (const auto& [name, member_value] : value.items()) {
      ShapeRef member = members != nullptr ? shape.member_named(name) : ShapeRef{};
      if (!member) {
        add("Unknown parameter in input: \"" + join(path, name) +
            "\", must be one of: " + member_list(members));
        continue;
      }
      if (!member_value.is_null()) check(member, member_value, join(path, name));
    }
  }

  void check_list(const ShapeRef& shape, const Json& value, const std::string& path) {
    if (!value.is_array()) return expect(false, value, path, "list");
    ShapeRef member = shape.member();
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (!value[i].is_null()) check(member, value[i], path + "[" + std::to_string(i) + "]");
    }
  }

  void check_map(const ShapeRef& shape, const Json& value, const std::string& path) {
    if (!value.is_object()) return expect(false, value, path, "object");
    ShapeRef values = shape.value();
    for (const auto& [key, item] : value.items()) {
      if (!item.is_null()) check(values, item, path + "." + key);
    }
  }

  void check_float(const Json& value, const std::string& path) {
    bool ok = value.is_number() ||
              (value.is_string() && (value == "NaN" || value == "Infinity" || value == "-Infinity"));
    expect(ok, value, path, "number");
  }

  void check_timestamp(const Json& value, const std::string& path) {
    bool ok = value.is_number() ||
              (value.is_string() && parse_timestamp(value.get_ref<const std::string&>()).has_value());
    expect(ok, value, path, "ISO 8601 text or epoch seconds");
  }

  static std::string join(const std::string& path, const std::string& name) {
    return path.empty() ? name : path + "." + name;
  }

  static std::string member_list(const Json* members) {
    std::string out;
    if (members == nullptr) return out;
    for (const auto& [name, ref] : members->items()) out += (out.empty() ? "" : ", ") + name;
    return out;
  }

  std::string problems_;
};

}  // namespace

std::string check_input(const ShapeRef& shape, const Json& input) {
  Checker checker;
  checker.check(shape, input, "");
  return checker.report();
}

}  // namespace aws::protocol_detail
