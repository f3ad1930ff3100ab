#include "kestro_core/cloud/aws/protocol/shape_ref.h"

namespace aws::protocol_detail {

namespace {
const Json* find_in(const Json* object, const char* key) {
  if (object == nullptr || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}
}  // namespace

ShapeRef resolve(const ServiceModel& model, const Json& ref) {
  ShapeRef out;
  const Json* name = find_in(&ref, "shape");
  if (name == nullptr || !name->is_string()) return out;
  out.shape = model.shape(name->get_ref<const std::string&>());
  out.ref = &ref;
  out.model = &model;
  return out;
}

ShapeRef operation_shape(const ServiceModel& model, const Json& operation, const char* side) {
  const Json* ref = find_in(&operation, side);
  return ref == nullptr ? ShapeRef{} : resolve(model, *ref);
}

std::string_view ShapeRef::name() const {
  const Json* value = find_in(ref, "shape");
  return value != nullptr && value->is_string() ? std::string_view(value->get_ref<const std::string&>())
                                                : std::string_view();
}

std::string_view ShapeRef::type() const {
  const Json* value = find_in(shape, "type");
  return value != nullptr && value->is_string() ? std::string_view(value->get_ref<const std::string&>())
                                                : std::string_view();
}

const Json* ShapeRef::trait(const char* key) const {
  const Json* value = find_in(ref, key);
  return value != nullptr ? value : find_in(shape, key);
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

std::string_view ShapeRef::location_name(std::string_view fallback) const {
  std::string_view name = text_trait("locationName");
  return name.empty() ? fallback : name;
}

const Json* ShapeRef::members() const {
  const Json* value = find_in(shape, "members");
  return value != nullptr && value->is_object() ? value : nullptr;
}

ShapeRef ShapeRef::member_named(std::string_view name) const {
  const Json* all = members();
  if (all == nullptr) return {};
  auto it = all->find(name);
  return it == all->end() ? ShapeRef{} : resolve(*model, *it);
}

bool ShapeRef::is_float() const {
  std::string_view t = type();
  return t == "float" || t == "double";
}

bool ShapeRef::is_integer() const {
  std::string_view t = type();
  return t == "integer" || t == "long";
}

ShapeRef ShapeRef::child(const char* key) const {
  const Json* value = find_in(shape, key);
  return value == nullptr ? ShapeRef{} : resolve(*model, *value);
}

}  // namespace aws::protocol_detail
