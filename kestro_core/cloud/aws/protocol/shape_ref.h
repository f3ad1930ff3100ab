// ShapeRef: a shape as one place in a document sees it, the reference's own traits (locationName,
// location, flattened, timestampFormat, ...) taking precedence over the shape definition's, as the
// API models define. Internal to the protocol layer.
// A small value pointing into a ServiceModel's document; valid while the model lives. Thread-safe.
#pragma once

#include <string_view>

#include "kestro_core/cloud/aws/protocol/service_model.h"

namespace aws::protocol_detail {

struct ShapeRef {
  const Json* ref = nullptr;    // {"shape": "Name", traits...}
  const Json* shape = nullptr;  // the definition the reference names
  const ServiceModel* model = nullptr;

  explicit operator bool() const { return shape != nullptr; }

  // The shape's name, as the reference gives it.
  std::string_view name() const;

  // "structure", "list", "map", "string", "integer", "long", "float", "double", "boolean",
  // "timestamp", "blob" (empty for a broken model).
  std::string_view type() const;
  // The trait from the reference, else from the definition; null when neither sets it.
  const Json* trait(const char* key) const;
  std::string_view text_trait(const char* key) const;  // empty when absent or not text
  bool flag(const char* key) const;                    // true only when set to true

  // Serialized name: locationName, else `fallback` (the member name).
  std::string_view location_name(std::string_view fallback) const;

  // For lists, maps and structures: the member, key and value shapes (invalid when absent).
  ShapeRef member() const { return child("member"); }
  ShapeRef key() const { return child("key"); }
  ShapeRef value() const { return child("value"); }
  // The structure's members object, or null.
  const Json* members() const;
  // A member of a structure by its member name (invalid when it has none of that name).
  ShapeRef member_named(std::string_view name) const;
  bool is_document() const { return flag("document"); }
  bool is_float() const;    // float or double
  bool is_integer() const;  // integer or long

 private:
  ShapeRef child(const char* key) const;
};

// Resolves a reference object ({"shape": ...}) against the model. Invalid when it names no shape.
ShapeRef resolve(const ServiceModel& model, const Json& ref);

// The input or output reference of an operation (invalid when the operation has none).
ShapeRef operation_shape(const ServiceModel& model, const Json& operation, const char* side);

}  // namespace aws::protocol_detail
