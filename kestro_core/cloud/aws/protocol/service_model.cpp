/*
 * Builds ServiceModel values from a model document. The document is checked, its operations,
 * shapes, paginators and waiters are indexed by name, every shape reference is checked, and the
 * metadata texts are copied out. `find` parses each compiled-in model lazily, at most once per
 * slot, and hands out a pointer that is kept until exit. Every accessor reads the shared,
 * immutable Data.
 */
#include "kestro_core/cloud/aws/protocol/service_model.h"

#include <array>
#include <mutex>
#include <unordered_map>

#include "kestro_core/cloud/aws/protocol/embedded_models.h"
#include "kestro_core/cloud/aws/protocol/shape_ref.h"

namespace aws {

// The maps' string_view keys and Json pointers point into `document`. They stay valid because Data
// sits behind a shared_ptr to const and the document is never changed after indexing.
struct ServiceModel::Data {
  Json document;
  std::unordered_map<std::string_view, const Json*> operations;
  std::unordered_map<std::string_view, const Json*> shapes;
  std::unordered_map<std::string_view, const Json*> paginators;
  std::unordered_map<std::string_view, const Json*> waiters;
  std::string protocol, endpoint_prefix, signing_name, api_version, service_id, target_prefix, json_version,
      global_endpoint, xml_namespace;
  std::unique_ptr<protocol_detail::ShapeIndex> index;
};

namespace {

// Every model fault is reported as a client error with code InvalidModel.
AwsError model_error(std::string message) {
  AwsError error;
  error.kind = ErrorKind::kClient;
  error.code = "InvalidModel";
  error.message = std::move(message);
  return error;
}

// A missing key or a non-string value yields empty text, so a numeric metadata value counts as
// unset.
std::string text_of(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Indexes the members of an object section; a missing section is empty, a non-object one an error.
bool index_section(const Json& document, const char* key,
                   std::unordered_map<std::string_view, const Json*>& index) {
  auto it = document.find(key);
  if (it == document.end()) return true;
  if (!it->is_object()) return false;
  index.reserve(it->size());
  // Keys and pointers refer to the members of `document` itself, so the section must already be
  // stored in Data.
  for (const auto& [name, value] : it->items()) index.emplace(name, &value);
  return true;
}

// Every {"shape": name} reference inside a shape or an operation must name a known shape.
std::string first_dangling_ref(const Json& node,
                               const std::unordered_map<std::string_view, const Json*>& shapes) {
  if (node.is_object()) {
    auto it = node.find("shape");
    // References are checked against the shapes index, so that index must be filled before this
    // runs, as from_json does.
    if (it != node.end() && it->is_string() && !shapes.count(it->get_ref<const std::string&>())) {
      return it->get<std::string>();
    }
    for (const auto& [key, value] : node.items()) {
      // Documentation subtrees are not searched for references.
      if (key == "documentation") continue;
      // The search is depth-first and returns the first unknown name in document order. Empty text
      // means every reference resolves.
      std::string missing = first_dangling_ref(value, shapes);
      if (!missing.empty()) return missing;
    }
  } else if (node.is_array()) {
    for (const auto& value : node) {
      std::string missing = first_dangling_ref(value, shapes);
      if (!missing.empty()) return missing;
    }
  }
  return {};
}

bool known_protocol(const std::string& protocol) {
  return protocol == "ec2" || protocol == "query" || protocol == "json" || protocol == "rest-json" ||
         protocol == "rest-xml";
}

}  // namespace

ServiceModel::ServiceModel(std::shared_ptr<const Data> data) : data_(std::move(data)) {}

Outcome<ServiceModel> ServiceModel::from_json(const Json& model_document) {
  if (!model_document.is_object()) return model_error("model document is not a JSON object");
  auto data = std::make_shared<Data>();
  // The document is copied into Data first, so that the indexes point into the owned copy and not
  // into the caller's document.
  data->document = model_document;
  const Json& doc = data->document;
  auto metadata = doc.find("metadata");
  if (metadata == doc.end() || !metadata->is_object()) return model_error("model has no metadata");
  // index_section accepts a missing section, so the extra contains check is what makes operations
  // required. Shapes, paginators and waiters may be absent.
  if (!index_section(doc, "operations", data->operations) || !doc.contains("operations")) {
    return model_error("model has no operations object");
  }
  if (!index_section(doc, "shapes", data->shapes)) return model_error("model shapes is not an object");
  if (!index_section(doc, "paginators", data->paginators) || !index_section(doc, "waiters", data->waiters)) {
    return model_error("model paginators or waiters is not an object");
  }
  // Only operations and shapes are scanned for references; paginators and waiters are not.
  for (const char* section : {"operations", "shapes"}) {
    if (!doc.contains(section)) continue;
    std::string missing = first_dangling_ref(doc[section], data->shapes);
    if (!missing.empty()) return model_error("model refers to an unknown shape: " + missing);
  }
  // The shape index is built only after every reference has been found to resolve.
  data->index = std::make_unique<protocol_detail::ShapeIndex>(doc);
  const Json& meta = *metadata;
  data->protocol = text_of(meta, "protocol");
  // A model without a protocol text gets empty text here and fails with "unsupported protocol: ".
  if (!known_protocol(data->protocol)) return model_error("unsupported protocol: " + data->protocol);
  data->endpoint_prefix = text_of(meta, "endpointPrefix");
  data->signing_name = text_of(meta, "signingName");
  // For example, a model with endpointPrefix "elasticfilesystem" and no signingName signs as
  // "elasticfilesystem".
  if (data->signing_name.empty()) data->signing_name = data->endpoint_prefix;
  data->api_version = text_of(meta, "apiVersion");
  data->service_id = text_of(meta, "serviceId");
  data->target_prefix = text_of(meta, "targetPrefix");
  data->json_version = text_of(meta, "jsonVersion");
  data->global_endpoint = text_of(meta, "globalEndpoint");
  data->xml_namespace = text_of(meta, "xmlNamespace");
  return ServiceModel(std::move(data));
}

const ServiceModel* ServiceModel::find(std::string_view service) {
  struct Slot {
    std::once_flag once;
    std::unique_ptr<ServiceModel> model;
  };
  // Slot i belongs to the i-th entry of embedded::all_models(). Only the first 16 entries get a
  // slot; a service at a later position is not matched, and find returns null for it.
  static std::array<Slot, 16> slots;
  auto models = embedded::all_models();
  for (std::size_t i = 0; i < models.size() && i < slots.size(); ++i) {
    if (models[i]->service != service) continue;
    Slot& slot = slots[i];
    // Concurrent first callers for the same service wait here until one of them has finished
    // parsing. Later calls skip the body.
    std::call_once(slot.once, [&] {
      std::string text;
      // The model text is stored in parts, which are joined before parsing.
      for (std::string_view part : models[i]->parts) text.append(part);
      // With exceptions off, text that does not parse yields a discarded value, which from_json
      // rejects as not an object.
      Json document = Json::parse(text, nullptr, /*allow_exceptions=*/false);
      auto built = from_json(document);
      // The generator checked the text; a failure here would be a broken build, not a runtime case.
      if (built.ok()) slot.model = std::make_unique<ServiceModel>(std::move(built).value());
    });
    // If the build failed, this stays null for good, because call_once does not run the body again
    // after it returns normally.
    return slot.model.get();
  }
  return nullptr;
}

std::vector<std::string> ServiceModel::service_names() {
  std::vector<std::string> names;
  // Lists every embedded model, including any that lie past the 16 slots of find.
  for (const auto* model : embedded::all_models()) names.emplace_back(model->service);
  return names;
}

const std::string& ServiceModel::protocol() const { return data_->protocol; }
const std::string& ServiceModel::endpoint_prefix() const { return data_->endpoint_prefix; }
const std::string& ServiceModel::signing_name() const { return data_->signing_name; }
const std::string& ServiceModel::api_version() const { return data_->api_version; }
const std::string& ServiceModel::service_id() const { return data_->service_id; }
const std::string& ServiceModel::target_prefix() const { return data_->target_prefix; }
const std::string& ServiceModel::json_version() const { return data_->json_version; }
const std::string& ServiceModel::global_endpoint() const { return data_->global_endpoint; }
const std::string& ServiceModel::xml_namespace() const { return data_->xml_namespace; }

namespace {
// Shared by the by-name accessors below: the definition when the name is indexed, otherwise null.
const Json* lookup(const std::unordered_map<std::string_view, const Json*>& index, std::string_view key) {
  auto it = index.find(key);
  return it == index.end() ? nullptr : it->second;
}
}  // namespace

bool ServiceModel::has_operation(std::string_view name) const { return operation(name) != nullptr; }
const Json* ServiceModel::operation(std::string_view name) const { return lookup(data_->operations, name); }
const Json* ServiceModel::shape(std::string_view name) const { return lookup(data_->shapes, name); }
// Paginators are keyed by operation name, while waiters are keyed by waiter name.
const Json* ServiceModel::paginator(std::string_view operation) const {
  return lookup(data_->paginators, operation);
}
const Json* ServiceModel::waiter(std::string_view name) const { return lookup(data_->waiters, name); }
const Json& ServiceModel::document() const { return data_->document; }
// The index is always set for a model that from_json built, so this dereference needs no check
// there.
const protocol_detail::ShapeIndex& ServiceModel::shape_index() const { return *data_->index; }

// Reads the document rather than the hash map, so the names come out in model order, which
// ordered_json keeps.
std::vector<std::string> ServiceModel::operation_names() const {
  std::vector<std::string> names;
  auto it = data_->document.find("operations");
  if (it == data_->document.end()) return names;
  for (const auto& [name, value] : it->items()) names.push_back(name);
  return names;
}

}  // namespace aws
