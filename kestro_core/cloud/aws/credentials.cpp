/*
 * Holds one fixed key pair and hands out a copy on each call. The factory tags it with the source
 * "static". An empty half is not rejected when the provider is built but is reported as a
 * kCredentials error on every call to credentials().
 */
#include "kestro_core/cloud/aws/credentials.h"

namespace aws {

StaticCredentialsProvider::StaticCredentialsProvider(Credentials credentials)
    : credentials_(std::move(credentials)) {}

Outcome<Credentials> StaticCredentialsProvider::credentials() {
  if (credentials_.empty()) {
    AwsError error;
    error.kind = ErrorKind::kCredentials;
    error.code = "NoCredentials";
    // The message names the problem but never the key values, so it can be printed.
    error.message = "the access key id or the secret access key is empty";
    return error;
  }
  return credentials_;
}

std::shared_ptr<CredentialsProvider> make_static_credentials(std::string access_key_id,
                                                             std::string secret_access_key,
                                                             std::string session_token) {
  Credentials credentials;
  credentials.access_key_id = std::move(access_key_id);
  credentials.secret_access_key = std::move(secret_access_key);
  credentials.session_token = std::move(session_token);
  credentials.source = "static";
  return std::make_shared<StaticCredentialsProvider>(std::move(credentials));
}

}  // namespace aws
