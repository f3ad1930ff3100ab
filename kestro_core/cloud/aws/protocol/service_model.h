// ServiceModel: one AWS API model (metadata, operations, shapes) with its paginator and waiter
// definitions, as the protocol layer, the paginators and the waiters read it.
//
// The models of the services this client calls are compiled in (trimmed to the operations in use, see
// gen_models.py); `find` parses a service's model once, on first use, and keeps it for the life of the
// process. `from_json` builds a model from any document of the same form, which is how the protocol
// compliance cases bring their own small models.
//
// Ownership and thread-safety: a ServiceModel is an immutable value; copies share the parsed document.
// `find` may be called from several threads at once; the pointers it hands out stay valid until exit.
// Every accessor is const and thread-safe. Json pointers handed out point into the shared document and
// live as long as any copy of the model does.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "kestro_core/cloud/aws/aws_error.h"

namespace aws {

using Json = nlohmann::ordered_json;

namespace protocol_detail {
class ShapeIndex;  // shape_ref.h
}

class ServiceModel {
 public:
  // The compiled-in model of a service, by the short name the client uses: "ec2", "s3", "iam", "sts",
  // "elbv2", "logs", "pricing", "efs", "lambda", "scheduler", "account". Null for any other name.
  static const ServiceModel* find(std::string_view service);

  // The short names `find` knows, in a fixed order.
  static std::vector<std::string> service_names();

  // A model from a document {"metadata": {...}, "operations": {...}, "shapes": {...}} with optional
  // "paginators" (the "pagination" map of paginators-1.json) and "waiters" (the "waiters" map of
  // waiters-2.json). Fails with ErrorKind::kClient when a part is missing or of the wrong type, when
  // the protocol is not one of ec2, query, json, rest-json, rest-xml, or when a shape reference names
  // no shape.
  static Outcome<ServiceModel> from_json(const Json& model_document);

  // Metadata. Texts are empty when the model does not set them (json_version and target_prefix are
  // only set for the json protocol; global_endpoint only for IAM, STS and S3, e.g.
  // "iam.amazonaws.com").
  const std::string& protocol() const;         // "ec2", "query", "json", "rest-json", "rest-xml"
  const std::string& endpoint_prefix() const;  // "ec2", "elasticfilesystem", "api.pricing", ...
  const std::string& signing_name() const;     // SigV4 service name: the model's, else endpoint_prefix
  const std::string& api_version() const;      // "2016-11-15"
  const std::string& service_id() const;       // "EC2", "Elastic Load Balancing v2", ...
  const std::string& target_prefix() const;    // "Logs_20140328"
  const std::string& json_version() const;     // "1.1"
  const std::string& global_endpoint() const;  // "iam.amazonaws.com"
  const std::string& xml_namespace() const;    // ec2/query services' namespace URI

  bool has_operation(std::string_view name) const;
  // The operation's definition ({"name", "http", "input", "output", ...}), or null.
  const Json* operation(std::string_view name) const;
  // A shape definition by name, or null.
  const Json* shape(std::string_view name) const;
  // Operation names in model order.
  std::vector<std::string> operation_names() const;

  // The paginators-1.json entry of an operation ({"input_token", "output_token", "limit_key",
  // "result_key", ...}), or null when the operation has none.
  const Json* paginator(std::string_view operation) const;
  // The waiters-2.json entry by waiter name ("InstanceRunning"), or null.
  const Json* waiter(std::string_view name) const;

  // The whole document as given to from_json.
  const Json& document() const;

  // The shapes indexed for the protocol layer's codecs (shape_ref.h; internal to that layer).
  const protocol_detail::ShapeIndex& shape_index() const;

 private:
  struct Data;
  explicit ServiceModel(std::shared_ptr<const Data> data);
  std::shared_ptr<const Data> data_;
};

}  // namespace aws
