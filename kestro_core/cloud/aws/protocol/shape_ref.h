// Shapes as the codecs see them. A model's shapes are indexed once when the model is loaded
// (ShapeIndex): each shape's type and members, and for every reference to a shape the traits the
// codecs read on every value (locationName, location, flattened, xmlAttribute), the reference's own
// traits taking precedence over the shape definition's, as the API models define.
// ShapeRef is one such reference as a small value. Internal to the protocol layer.
// Everything points into a ServiceModel's document and lives as long as the model; thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kestro_core/cloud/aws/protocol/service_model.h"

namespace aws::protocol_detail {

enum class ShapeType : std::uint8_t {
  kUnknown,
  kStructure,
  kList,
  kMap,
  kString,
  kInteger,
  kLong,
  kFloat,
  kDouble,
  kBoolean,
  kTimestamp,
  kBlob
};
enum class Location : std::uint8_t { kBody, kUri, kQueryString, kHeader, kHeaders, kStatusCode };

struct ShapeInfo;

// A reference to a shape: a structure member, a list's member, a map's key or value, an operation's
// input or output.
struct RefInfo {
  const Json* ref = nullptr;
  const ShapeInfo* target = nullptr;
  std::string_view name;           // the member name; empty for other references
  std::string_view location_name;  // locationName of the reference, else of the shape; may be empty
  std::string_view own_name;       // locationName of the reference itself; may be empty
  Location location = Location::kBody;
  bool flattened = false;
  bool xml_attribute = false;
  bool idempotency_token = false;
};

struct ShapeInfo {
  const Json* definition = nullptr;
  std::string_view name;
  ShapeType type = ShapeType::kUnknown;
  bool document = false;
  std::vector<RefInfo> members;  // structures, in model order
  RefInfo member, key, value;    // lists (member) and maps (key, value)
};

class ShapeIndex {
 public:
  // Indexes the "shapes" and the operations' input and output references of a model document whose
  // references all name known shapes (ServiceModel::from_json checks that first).
  explicit ShapeIndex(const Json& document);
  ShapeIndex(const ShapeIndex&) = delete;
  ShapeIndex& operator=(const ShapeIndex&) = delete;

  const ShapeInfo* shape(std::string_view name) const;
  // The indexed reference at that address, or null for a reference from outside the document.
  const RefInfo* reference(const Json& ref) const;

 private:
  void link(RefInfo& info, const Json& ref, std::string_view member_name);

  std::unordered_map<std::string_view, ShapeInfo> shapes_;
  std::unordered_map<const Json*, const RefInfo*> refs_;
  std::deque<RefInfo> operation_refs_;
};

struct ShapeRef {
  const RefInfo* info = nullptr;
  const ServiceModel* model = nullptr;
  RefInfo local;  // for a reference from outside the model's document

  ShapeRef() = default;
  ShapeRef(const RefInfo* info, const ServiceModel* model, RefInfo local = {})
      : info(info), model(model), local(local) {}
  ShapeRef(const ShapeRef& other) { *this = other; }
  ShapeRef& operator=(const ShapeRef& other) {
    model = other.model;
    local = other.local;
    info = other.info == &other.local ? &local : other.info;  // a copy describes its own reference
    return *this;
  }

  explicit operator bool() const { return info != nullptr && info->target != nullptr; }

  const ShapeInfo& target() const { return *info->target; }
  // The shape's name, as the reference gives it.
  std::string_view name() const { return info->target->name; }
  ShapeType kind() const { return info->target->type; }
  // "structure", "list", "map", "string", "integer", "long", "float", "double", "boolean",
  // "timestamp", "blob" (empty for a broken model).
  std::string_view type() const;
  // Any other trait: from the reference, else from the definition; null when neither sets it.
  const Json* trait(const char* key) const;
  std::string_view text_trait(const char* key) const;  // empty when absent or not text
  bool flag(const char* key) const;                    // true only when set to true

  // Serialized name: locationName (reference, else shape), else `fallback`.
  std::string_view location_name(std::string_view fallback) const {
    return info->location_name.empty() ? fallback : info->location_name;
  }
  // The reference's own locationName, else `fallback`.
  std::string_view own_location_name(std::string_view fallback) const {
    return info->own_name.empty() ? fallback : info->own_name;
  }
  Location location() const { return info->location; }
  bool flattened() const { return info->flattened; }

  // For lists and maps: the member, key and value shapes.
  ShapeRef member() const { return of(target().member); }
  ShapeRef key() const { return of(target().key); }
  ShapeRef value() const { return of(target().value); }
  // A structure's members in model order.
  const std::vector<RefInfo>& members() const { return target().members; }
  // A member of a structure by its member name (invalid when it has none of that name).
  ShapeRef member_named(std::string_view name) const;
  ShapeRef of(const RefInfo& member) const { return ShapeRef(&member, model); }
  bool is_document() const { return target().document; }
  bool is_float() const { return kind() == ShapeType::kFloat || kind() == ShapeType::kDouble; }
  bool is_integer() const { return kind() == ShapeType::kInteger || kind() == ShapeType::kLong; }
};

// Resolves a reference object ({"shape": ...}) against the model. Invalid when it names no shape.
ShapeRef resolve(const ServiceModel& model, const Json& ref);

// The input or output reference of an operation (invalid when the operation has none).
ShapeRef operation_shape(const ServiceModel& model, const Json& operation, const char* side);

}  // namespace aws::protocol_detail
