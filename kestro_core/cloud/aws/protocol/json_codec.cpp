#include "kestro_core/cloud/aws/protocol/json_codec.h"

#include <cmath>

#include "kestro_core/cloud/aws/protocol/scalars.h"
#include "kestro_core/cloud/aws/protocol/wire_text.h"

namespace aws::protocol_detail {

namespace {

bool in_body(const ShapeRef& member, MemberFilter filter) {
  return filter == MemberFilter::kAll || member.trait("location") == nullptr;
}

Json timestamp_to_wire(const ShapeRef& shape, const Json& value) {
  Timestamp ts = input_timestamp(value);
  std::string_view format = shape.text_trait("timestampFormat");
  if (format.empty() || format == "unixTimestamp") return ts.seconds;
  return timestamp_to_text(shape, ts, "unixTimestamp");
}

}  // namespace

Json json_to_wire(const ShapeRef& shape, const Json& value, MemberFilter filter) {
  if (value.is_null() || shape.is_document()) return value;
  std::string_view type = shape.type();
  if (type == "structure") {
    Json out = Json::object();
    for (const auto& [name, member_value] : value.items()) {
      ShapeRef member = shape.member_named(name);
      if (member_value.is_null() || !in_body(member, filter)) continue;
      out[std::string(member.location_name(name))] = json_to_wire(member, member_value);
    }
    return out;
  }
  if (type == "list") {
    Json out = Json::array();
    ShapeRef member = shape.member();
    for (const auto& element : value) out.push_back(json_to_wire(member, element));
    return out;
  }
  if (type == "map") {
    Json out = Json::object();
    ShapeRef item = shape.value();
    for (const auto& [key, entry] : value.items()) out[key] = json_to_wire(item, entry);
    return out;
  }
  if (type == "timestamp") return timestamp_to_wire(shape, value);
  if (type == "blob") return scalar_to_text(shape, value, "");
  return value;
}

namespace {

class JsonReader {
 public:
  explicit JsonReader(std::string& error) : error_(error) {}

  bool read(const ShapeRef& shape, const Json& wire, Json& out, const std::string& path,
            MemberFilter filter) {
    if (wire.is_null() || shape.is_document()) {
      out = wire;
      return true;
    }
    std::string_view type = shape.type();
    if (type == "structure") return read_structure(shape, wire, out, path, filter);
    if (type == "list") return read_list(shape, wire, out, path);
    if (type == "map") return read_map(shape, wire, out, path);
    return read_scalar(shape, wire, out, path);
  }

 private:
  bool fail(const std::string& path, const Json& wire, std::string_view type) {
    std::string shown = wire.dump();
    if (shown.size() > 60) shown = shown.substr(0, 57) + "...";
    error_ = "unexpected value " + shown + " for " + std::string(type) + " member " +
             (path.empty() ? "(result)" : path);
    return false;
  }

  bool read_structure(const ShapeRef& shape, const Json& wire, Json& out, const std::string& path,
                      MemberFilter filter) {
    if (!wire.is_object()) return fail(path, wire, "structure");
    out = Json::object();
    const Json* members = shape.members();
    if (members == nullptr) return true;
    for (const auto& [name, ref] : members->items()) {
      ShapeRef member = resolve(*shape.model, ref);
      if (!in_body(member, filter)) continue;
      auto it = wire.find(member.location_name(name));
      if (it == wire.end() || it->is_null()) continue;
      if (!read(member, *it, out[name], path.empty() ? name : path + "." + name, MemberFilter::kAll))
        return false;
    }
    return true;
  }

  bool read_list(const ShapeRef& shape, const Json& wire, Json& out, const std::string& path) {
    if (!wire.is_array()) return fail(path, wire, "list");
    out = Json::array();
    ShapeRef member = shape.member();
    for (std::size_t i = 0; i < wire.size(); ++i) {
      Json element;
      if (!read(member, wire[i], element, path + "[" + std::to_string(i) + "]", MemberFilter::kAll))
        return false;
      out.push_back(std::move(element));
    }
    return true;
  }

  bool read_map(const ShapeRef& shape, const Json& wire, Json& out, const std::string& path) {
    if (!wire.is_object()) return fail(path, wire, "map");
    out = Json::object();
    ShapeRef item = shape.value();
    for (const auto& [key, entry] : wire.items()) {
      if (entry.is_null()) continue;  // maps are dense: a null entry is no entry
      if (!read(item, entry, out[key], path + "." + key, MemberFilter::kAll)) return false;
    }
    return true;
  }

  bool read_scalar(const ShapeRef& shape, const Json& wire, Json& out, const std::string& path) {
    std::string_view type = shape.type();
    if (type == "timestamp" && wire.is_number()) {
      out = format_result(timestamp_from_epoch(wire.get<double>()));
      return true;
    }
    if (shape.is_integer() && wire.is_number()) {
      out = wire.is_number_float() ? Json(static_cast<long long>(std::llround(wire.get<double>()))) : wire;
      return true;
    }
    if ((shape.is_float() && wire.is_number()) || (type == "boolean" && wire.is_boolean()) ||
        (type == "string" && !wire.is_structured())) {
      out = wire;
      return true;
    }
    if (wire.is_string() && scalar_from_text(shape, wire.get_ref<const std::string&>(), out)) return true;
    return fail(path, wire, type);
  }

  std::string& error_;
};

}  // namespace

bool json_from_wire(const ShapeRef& shape, const Json& wire, Json& out, std::string& error,
                    MemberFilter filter) {
  JsonReader reader(error);
  return reader.read(shape, wire, out, "", filter);
}

}  // namespace aws::protocol_detail
