/*
 * Builds the tables behind ShapeIndex and the ShapeRef handles the codecs read. The constructor
 * makes two passes over "shapes". The first pass creates one ShapeInfo per name. The second pass
 * links every member, list member, map key and map value reference. Each link stores a RefInfo
 * with its traits already merged, keyed in refs_ by the address of its JSON object. resolve finds
 * that record by address, or describes the reference inside the ShapeRef when the object is not in
 * the indexed document.
 */
#include "kestro_core/cloud/aws/protocol/shape_ref.h"

namespace aws::protocol_detail {

namespace {

// A null pointer, a non-object value and a missing key all give null, so describe can pass a shape
// definition that may be absent.
const Json* find_in(const Json* object, const char* key) {
  if (object == nullptr || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

std::string_view text_in(const Json* object, const char* key) {
  const Json* value = find_in(object, key);
  return value != nullptr && value->is_string() ? std::string_view(value->get_ref<const std::string&>())
                                                : std::string_view();
}

// Only a JSON true counts; a string "true" or a number 1 reads as false.
bool flag_in(const Json* object, const char* key) {
  const Json* value = find_in(object, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

// One table serves both directions: type_named maps model text to the enum, and ShapeRef::type
// maps it back. kUnknown has no entry, so its text is empty.
constexpr std::pair<std::string_view, ShapeType> kTypes[] = {
    {"structure", ShapeType::kStructure}, {"list", ShapeType::kList},       {"map", ShapeType::kMap},
    {"string", ShapeType::kString},       {"integer", ShapeType::kInteger}, {"long", ShapeType::kLong},
    {"float", ShapeType::kFloat},         {"double", ShapeType::kDouble},   {"boolean", ShapeType::kBoolean},
    {"timestamp", ShapeType::kTimestamp}, {"blob", ShapeType::kBlob}};

ShapeType type_named(std::string_view name) {
  for (const auto& [text, type] : kTypes) {
    if (text == name) return type;
  }
  return ShapeType::kUnknown;
}

Location location_named(std::string_view name) {
  if (name == "uri") return Location::kUri;
  if (name == "querystring") return Location::kQueryString;
  if (name == "header") return Location::kHeader;
  if (name == "headers") return Location::kHeaders;
  if (name == "statusCode") return Location::kStatusCode;
  return Location::kBody;
}

// The traits of a reference that sit on the reference or, failing that, on the shape definition.
RefInfo describe(const Json& ref, const ShapeInfo* target, std::string_view member_name) {
  RefInfo info;
  info.ref = &ref;
  info.target = target;
  info.name = member_name;
  const Json* definition = target != nullptr ? target->definition : nullptr;
  info.own_name = text_in(&ref, "locationName");
  // The reference's own locationName wins. Example: a reference with locationName "item" over a
  // definition with "entry" gives own_name and location_name "item". Without it on the reference,
  // own_name is empty and location_name is "entry".
  info.location_name = info.own_name.empty() ? text_in(definition, "locationName") : info.own_name;
  std::string_view location = text_in(&ref, "location");
  // An empty or unrecognised location falls through to kBody.
  info.location = location_named(location.empty() ? text_in(definition, "location") : location);
  // Set when either side is true; a false on the reference does not cancel a true on the
  // definition.
  info.flattened = flag_in(&ref, "flattened") || flag_in(definition, "flattened");
  info.xml_attribute = flag_in(&ref, "xmlAttribute") || flag_in(definition, "xmlAttribute");
  info.idempotency_token = flag_in(&ref, "idempotencyToken") || flag_in(definition, "idempotencyToken");
  return info;
}

}  // namespace

ShapeIndex::ShapeIndex(const Json& document) {
  auto shapes = document.find("shapes");
  if (shapes != document.end() && shapes->is_object()) {
    shapes_.reserve(shapes->size());
    for (const auto& [name, definition] : shapes->items()) {
      ShapeInfo& info = shapes_[name];
      info.definition = &definition;
      info.name = name;
      info.type = type_named(text_in(&definition, "type"));
      info.document = flag_in(&definition, "document");
    }
    // Runs only after every shape exists, so shape() inside link finds targets wherever they
    // appear in the document.
    for (auto& [name, info] : shapes_) {
      const Json& definition = *info.definition;
      if (const Json* members = find_in(&definition, "members"); members != nullptr && members->is_object()) {
        // Sized once before linking, because link stores each element's address in refs_ and
        // growing the vector afterwards would move them.
        info.members.resize(members->size());
        std::size_t i = 0;
        for (const auto& [member_name, ref] : members->items()) link(info.members[i++], ref, member_name);
      }
      if (const Json* ref = find_in(&definition, "member")) link(info.member, *ref, {});
      if (const Json* ref = find_in(&definition, "key")) link(info.key, *ref, {});
      if (const Json* ref = find_in(&definition, "value")) link(info.value, *ref, {});
    }
  }
  auto operations = document.find("operations");
  if (operations == document.end() || !operations->is_object()) return;
  for (const auto& [name, operation] : operations->items()) {
    for (const char* side : {"input", "output"}) {
      const Json* ref = find_in(&operation, side);
      // A deque, so emplace_back never moves earlier elements whose addresses refs_ already holds.
      // Only object-valued input and output are linked.
      if (ref != nullptr && ref->is_object()) link(operation_refs_.emplace_back(), *ref, {});
    }
  }
}

void ShapeIndex::link(RefInfo& info, const Json& ref, std::string_view member_name) {
  // refs_ is keyed by the object's address, so reference() matches only that exact object, never
  // an equal copy.
  info = describe(ref, shape(text_in(&ref, "shape")), member_name);
  refs_[&ref] = &info;
}

const ShapeInfo* ShapeIndex::shape(std::string_view name) const {
  auto it = shapes_.find(name);
  return it == shapes_.end() ? nullptr : &it->second;
}

const RefInfo* ShapeIndex::reference(const Json& ref) const {
  auto it = refs_.find(&ref);
  return it == refs_.end() ? nullptr : it->second;
}

ShapeRef resolve(const ServiceModel& model, const Json& ref) {
  ShapeRef out;
  out.model = &model;
  out.info = model.shape_index().reference(ref);
  if (out.info == nullptr) {
    // A reference from outside the document (an operation given on its own): described on the spot.
    out.local = describe(ref, model.shape_index().shape(text_in(&ref, "shape")), {});
    // info points into out itself. ShapeRef's copy constructor repoints it at the copy's own
    // local, so returning by value keeps it valid.
    out.info = &out.local;
  }
  return out;
}

ShapeRef operation_shape(const ServiceModel& model, const Json& operation, const char* side) {
  const Json* ref = find_in(&operation, side);
  // An operation without that side gives a default ShapeRef, which tests false.
  return ref == nullptr ? ShapeRef{} : resolve(model, *ref);
}

std::string_view ShapeRef::type() const {
  ShapeType type = kind();
  for (const auto& [text, value] : kTypes) {
    if (value == type) return text;
  }
  return {};
}

const Json* ShapeRef::trait(const char* key) const {
  const Json* value = find_in(info->ref, key);
  // A value on the reference is used whatever its JSON type, even when the definition also sets
  // the key.
  return value != nullptr ? value : find_in(info->target->definition, key);
}

std::string_view ShapeRef::text_trait(const char* key) const {
  const Json* value = trait(key);
  return value != nullptr && value->is_string() ? std::string_view(value->get_ref<const std::string&>())
                                                : std::string_view();
}

bool ShapeRef::flag(const char* key) const {
  const Json* value = trait(key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

ShapeRef ShapeRef::member_named(std::string_view name) const {
  if (!*this) return {};
  // Linear scan; the result points at the indexed RefInfo.
  for (const RefInfo& member : target().members) {
    if (member.name == name) return of(member);
  }
  return {};
}

}  // namespace aws::protocol_detail
