// A Session is what one command holds for talking to AWS: a credentials provider, a default region,
// one transport (so every client of the command shares its connections) and one retry quota. Service
// clients for a region are made from it when an operation needs them.
//
//   aws::Session session = aws::Session::with_static_credentials(key_id, secret);
//   auto sts = session.client("sts");
//   auto identity = sts.value().call("GetCallerIdentity");
//
// Copies share the same provider, transport and quota. Owned by the command for its length.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "kestro_core/cloud/aws/default_credentials.h"
#include "kestro_core/cloud/aws/service_client.h"

namespace aws {

struct SessionOptions {
  std::string region;  // default region of clients made without one; may stay empty
  SenderConfig sender;
  EnvLookup env = process_environment();     // endpoint overrides and, for the default chain, credentials
  std::shared_ptr<HttpTransport> transport;  // a new curl transport when null
};

class Session {
 public:
  Session(std::shared_ptr<CredentialsProvider> credentials, SessionOptions options = {});

  // A session on one key pair (a stored credential).
  static Session with_static_credentials(std::string access_key_id, std::string secret_access_key,
                                         SessionOptions options = {});
  // A session on the default chain: environment, profiles, instance role.
  static Session with_default_credentials(SessionOptions options = {});

  // A client of `service` ("ec2", "s3", "iam", "sts", "elbv2", "logs", "pricing", "efs", "lambda",
  // "scheduler", "account") in `region` (the session's default when empty).
  // Failure (kClient): an unknown service, or no usable endpoint for that region.
  Outcome<ServiceClient> client(std::string_view service, const std::string& region = "") const;

  // The credentials the session signs with now (refreshed when they are temporary).
  Outcome<Credentials> credentials() const { return credentials_->credentials(); }
  const std::string& region() const { return options_.region; }
  std::shared_ptr<HttpTransport> transport() const { return options_.transport; }

 private:
  std::shared_ptr<CredentialsProvider> credentials_;
  SessionOptions options_;
  std::shared_ptr<RequestSender> sender_;
};

}  // namespace aws
