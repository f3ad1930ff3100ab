/*
 * Turns an operation name and JSON input into an HTTP call through the service model and the
 * shared RequestSender. invoke checks that the operation exists and serializes the input. It then
 * picks the URL (an S3 bucket address when the input names a bucket) and splits any base path off
 * the origin. Last, it sends with a reply reader that parses the response through the model. call
 * is the same, but keeps only the output.
 */
#include "kestro_core/cloud/aws/service_client.h"

#include "kestro_core/cloud/aws/protocol/protocol.h"
#include "kestro_core/cloud/aws/protocol/service_model.h"

namespace aws {
namespace {

constexpr char kUserAgent[] = "kestro-aws-client/1.0";

// "https://host:port/base" -> ("https://host:port", "/base"), for endpoints configured with a path.
std::pair<std::string, std::string> split_base_path(const std::string& url) {
  std::size_t scheme_end = url.find("://");
  std::size_t path_start = url.find('/', scheme_end == std::string::npos ? 0 : scheme_end + 3);
  if (path_start == std::string::npos) return {url, ""};
  return {url.substr(0, path_start), url.substr(path_start)};
}

}  // namespace

ServiceClient::ServiceClient(const ServiceModel& model, std::string service_name, std::string region,
                             Endpoint endpoint, std::shared_ptr<RequestSender> sender)
    : model_(&model),
      service_name_(std::move(service_name)),
      region_(std::move(region)),
      endpoint_(std::move(endpoint)),
      sender_(std::move(sender)) {}

Outcome<Response> ServiceClient::invoke(const std::string& operation, const Json& input) const {
  // An unknown operation fails as a client error before anything is serialized or sent.
  if (!model_->has_operation(operation)) {
    AwsError error;
    error.kind = ErrorKind::kClient;
    error.code = "UnknownOperation";
    error.message = service_name_ + " has no operation " + operation;
    return error;
  }
  auto request = serialize_request(*model_, operation, input);
  if (!request.ok()) return request.error();
  HttpRequest http = std::move(request.value());
  set_header(http.headers, "User-Agent", kUserAgent);

  std::string url = endpoint_.url;
  const bool s3 = service_name_ == "s3";
  // The bucket address is used only for S3, and only when Bucket is a string.
  if (s3 && input.is_object() && input.contains("Bucket") && input["Bucket"].is_string()) {
    url = s3_bucket_address(endpoint_, input["Bucket"].get<std::string>(), http);
  }
  auto [origin, base_path] = split_base_path(url);
  // A request path of "/" becomes the base path alone, while "/x" becomes "/base/x".
  if (!base_path.empty()) http.path = base_path + (http.path == "/" ? "" : http.path);

  // The last two fields are true only for S3, and the last only when the origin uses https.
  SigningOptions signing{endpoint_.signing_region, model_->signing_name(), s3,
                         s3 && origin.starts_with("https://")};
  // Capturing by reference works because send calls the reader only before it returns.
  auto response = sender_->send(origin, http, signing, [&](const HttpResponse& reply) {
    auto parsed = parse_response(*model_, operation, reply);
    // Only parse errors get the operation prefix; service errors pass through unchanged.
    if (!parsed.ok() && parsed.error().kind == ErrorKind::kParse) {
      parsed.error().message = "could not read the reply of " + operation + ": " + parsed.error().message;
    }
    return parsed;
  });
  return response;
}

Outcome<Json> ServiceClient::call(const std::string& operation, const Json& input) const {
  auto response = invoke(operation, input);
  if (!response.ok()) return response.error();
  // Attempt count, status and request id are dropped; use invoke to keep them.
  return std::move(response.value().output);
}

}  // namespace aws
