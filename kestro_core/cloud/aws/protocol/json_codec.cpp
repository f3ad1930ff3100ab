#include "kestro_core/cloud/aws/protocol/json_codec.h"

#include <cmath>

#include "kestro_core/cloud/aws/protocol/scalars.h"
#include "kestro_core/cloud/aws/protocol/value_path.h"
#include "kestro_core/cloud/aws/protocol/wire_text.h"

namespace aws::protocol_detail {

Json& append_member(Json& object, std::string_view key) {
  if (!object.is_object()) object = Json::object();
  // Members are written once each, so the ordered map's own duplicate search can be skipped.
  auto& members = object.get_ref<Json::object_t&>();
  members.Container::emplace_back(std::string(key), Json());
  return members.back().second;
}

namespace {

bool in_body(const ShapeRef& member, MemberFilter filter) {
  return filter == MemberFilter::kAll || member.location() == Location::kBody;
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
  switch (shape.kind()) {
    case ShapeType::kStructure: {
      Json out = Json::object();
      for (const auto& [name, member_value] : value.items()) {
        ShapeRef member = shape.member_named(name);
        if (member_value.is_null() || !in_body(member, filter)) continue;
        append_member(out, member.location_name(name)) = json_to_wire(member, member_value);
      }
      return out;
    }
    case ShapeType::kList: {
      Json out = Json::array();
      ShapeRef member = shape.member();
      for (const auto& element : value) out.push_back(json_to_wire(member, element));
      return out;
    }
    case ShapeType::kMap: {
      Json out = Json::object();
      ShapeRef item = shape.value();
      for (const auto& [key, entry] : value.items()) append_member(out, key) = json_to_wire(item, entry);
      return out;
    }
    case ShapeType::kTimestamp:
      return timestamp_to_wire(shape, value);
    case ShapeType::kBlob:
      return scalar_to_text(shape, value, "");
    default:
      return value;
  }
}

namespace {

class JsonReader {
 public:
  explicit JsonReader(std::string& error) : error_(error) {}

  bool read(const ShapeRef& shape, Json& wire, Json& out, const ValuePath& path, MemberFilter filter) {
    if (wire.is_null() || shape.is_document()) {
      out = std::move(wire);
      return true;
    }
    switch (shape.kind()) {
      case ShapeType::kStructure:
        return read_structure(shape, wire, out, path, filter);
      case ShapeType::kList:
        return read_list(shape, wire, out, path);
      case ShapeType::kMap:
        return read_map(shape, wire, out, path);
      default:
        return read_scalar(shape, wire, out, path);
    }
  }

 private:
  bool fail(const ValuePath& path, const Json& wire, std::string_view type) {
    std::string shown = wire.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (shown.size() > 60) shown = shown.substr(0, 57) + "...";
    std::string where = path.text();
    error_ = "unexpected value " + shown + " for " + std::string(type) + " member " +
             (where.empty() ? "(result)" : where);
    return false;
  }

  bool read_structure(const ShapeRef& shape, Json& wire, Json& out, const ValuePath& path,
                      MemberFilter filter) {
    if (!wire.is_object()) return fail(path, wire, "structure");
    out = Json::object();
    for (const RefInfo& info : shape.members()) {
      ShapeRef member = shape.of(info);
      if (!in_body(member, filter)) continue;
      auto it = wire.find(member.location_name(info.name));
      if (it == wire.end() || it->is_null()) continue;
      if (!read(member, *it, append_member(out, info.name), ValuePath{&path, info.name},
                MemberFilter::kAll)) {
        return false;
      }
    }
    return true;
  }

  bool read_list(const ShapeRef& shape, Json& wire, Json& out, const ValuePath& path) {
    if (!wire.is_array()) return fail(path, wire, "list");
    out = Json::array();
    out.get_ref<Json::array_t&>().reserve(wire.size());
    ShapeRef member = shape.member();
    for (std::size_t i = 0; i < wire.size(); ++i) {
      out.push_back(Json());
      if (!read(member, wire[i], out.back(), ValuePath{&path, {}, static_cast<long>(i)},
                MemberFilter::kAll)) {
        return false;
      }
    }
    return true;
  }

  bool read_map(const ShapeRef& shape, Json& wire, Json& out, const ValuePath& path) {
    if (!wire.is_object()) return fail(path, wire, "map");
    out = Json::object();
    ShapeRef item = shape.value();
    for (auto& [key, entry] : wire.items()) {
      if (entry.is_null()) continue;  // maps are dense: a null entry is no entry
      if (!read(item, entry, append_member(out, key), ValuePath{&path, key}, MemberFilter::kAll))
        return false;
    }
    return true;
  }

  bool read_scalar(const ShapeRef& shape, Json& wire, Json& out, const ValuePath& path) {
    ShapeType type = shape.kind();
    if (type == ShapeType::kTimestamp && wire.is_number()) {
      out = format_result(timestamp_from_epoch(wire.get<double>()));
      return true;
    }
    if (shape.is_integer() && wire.is_number()) {
      out = wire.is_number_float() ? Json(static_cast<long long>(std::llround(wire.get<double>())))
                                   : std::move(wire);
      return true;
    }
    if ((shape.is_float() && wire.is_number()) || (type == ShapeType::kBoolean && wire.is_boolean()) ||
        (type == ShapeType::kString && !wire.is_structured())) {
      out = std::move(wire);  // the wire document is the caller's to give up
      return true;
    }
    if (wire.is_string() && scalar_from_text(shape, wire.get_ref<const std::string&>(), out)) return true;
    return fail(path, wire, shape.type());
  }

  std::string& error_;
};

}  // namespace

bool json_from_wire(const ShapeRef& shape, Json& wire, Json& out, std::string& error, MemberFilter filter) {
  JsonReader reader(error);
  return reader.read(shape, wire, out, ValuePath{}, filter);
}

}  // namespace aws::protocol_detail
