/*
 * Builds the shared parts once per session and hands them to every client. The constructor fills
 * in a curl transport when none was given, applies AWS_MAX_ATTEMPTS to the retry settings, and
 * only then creates the one RequestSender that all clients share. client() looks up the service
 * model, chooses the region, resolves the endpoint and returns a ServiceClient that holds that
 * same sender.
 */
#include "kestro_core/cloud/aws/session.h"

#include "kestro_core/cloud/aws/protocol/service_model.h"

namespace aws {

namespace {

// AWS_MAX_ATTEMPTS, as the SDKs read it: a whole number of attempts, the first one included.
std::optional<int> max_attempts_from(const EnvLookup& env) {
  auto text = env("AWS_MAX_ATTEMPTS");
  // Only one or two characters pass, so accepted values run from 1 to 99; "0" and "00" pass this
  // test but are rejected below.
  if (!text || text->empty() || text->size() > 2) return std::nullopt;
  int value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Decimal accumulation: "12" gives 1, then 1*10+2 = 12.
    value = value * 10 + (c - '0');
  }
  if (value < 1) return std::nullopt;
  return value;
}

}  // namespace

Session::Session(std::shared_ptr<CredentialsProvider> credentials, SessionOptions options)
    : credentials_(std::move(credentials)), options_(std::move(options)) {
  if (!options_.transport) options_.transport = make_curl_transport();
  // A rejected or absent value leaves the configured max_attempts unchanged. This runs before
  // sender_ is built, so the sender sees the override.
  if (auto attempts = max_attempts_from(options_.env)) options_.sender.retry.max_attempts = *attempts;
  sender_ = std::make_shared<RequestSender>(options_.transport, credentials_, options_.sender);
}

Session Session::with_static_credentials(std::string access_key_id, std::string secret_access_key,
                                         SessionOptions options) {
  return Session(make_static_credentials(std::move(access_key_id), std::move(secret_access_key)),
                 std::move(options));
}

Session Session::with_default_credentials(SessionOptions options) {
  // The transport is created here, before the chain, so the credentials chain and the session
  // share it. The constructor then sees a non-null transport and keeps it.
  if (!options.transport) options.transport = make_curl_transport();
  auto chain = make_default_credentials_chain(options.transport, options.env);
  return Session(std::move(chain), std::move(options));
}

Outcome<ServiceClient> Session::client(std::string_view service, const std::string& region) const {
  const ServiceModel* model = ServiceModel::find(service);
  if (model == nullptr) {
    AwsError error;
    error.kind = ErrorKind::kClient;
    error.code = "UnknownService";
    error.message = "no model for service '" + std::string(service) + "'";
    return error;
  }
  // An empty argument falls back to the session default, which may itself be empty;
  // resolve_endpoint decides what that means.
  const std::string& chosen = region.empty() ? options_.region : region;
  ServiceEndpointInfo info{std::string(service), model->service_id(), model->endpoint_prefix()};
  auto endpoint = resolve_endpoint(info, chosen, options_.env);
  if (!endpoint.ok()) return endpoint.error();
  return ServiceClient(*model, std::string(service), chosen, std::move(endpoint.value()), sender_);
}

}  // namespace aws
