/*
 * Chooses the credential source for a cloud command, turns the choice into an AWS session and
 * proves that the session works. precheck_cloud produces the CloudPrecheckResult that
 * build_aws_session reads; verify_aws_session then asks STS for the identity and checks that the
 * credentials have not expired.
 */
#include "kestro_core/cloud/cloud_precheck.h"

#include "kestro_core/cloud/aws/sts.h"
#include "kestro_core/cloud/ec2_metadata.h"
#include "kestro_core/cloud/role_permissions.h"
#include "kestro_core/command/args.h"

namespace kestro {
namespace {

constexpr char kNoKeyName[] = "[x] Key name not provided. Expected: --key-name KEY_NAME.";

CloudPrecheckResult failed(std::string reason, std::string message) {
  // A failure carries no key name and a default LoadedKey.
  return {"failed", std::move(reason), std::move(message), "", {}};
}

Status verification_failed(const std::string& error) {
  return Status::failure("[x] Failed to verify the session. Error: " + error);
}

}  // namespace

CloudPrecheckResult precheck_cloud(const ArgList& arg_list) {
  const std::string cloud_env = detect_cloud_env();
  const std::optional<std::string> key_name = option_check(arg_list, "--key-name");
  // A key name wins even on EC2 when --use-role is also given.
  if (key_name) {
    KeyLoad loaded = load_cloud_key(*key_name);
    if (loaded.code != 0) return failed("key", loaded.message);
    return {"succeeded", "key", "", *key_name, loaded.key};
  }
  // The role path needs both an EC2 environment and the --use-role flag.
  if (cloud_env != "aws" || !flag_check(arg_list, "--use-role")) return failed("key", kNoKeyName);
  // Any result other than true counts as a failed role check.
  if (check_ec2_assume_role() != true) return failed("role", "[x] Assume role and policy check failed.");
  // msg holds cloud_env ("aws" here), which vendor() returns for a role success.
  return {"succeeded", "role", cloud_env, "", {}};
}

std::optional<aws::Session> build_aws_session(const CloudPrecheckResult& precheck) {
  if (!precheck.succeeded() || precheck.vendor() != "aws") return std::nullopt;
  if (precheck.reason == "key") {
    // Built with default options, so this session has no region and uses a new curl transport.
    return aws::Session::with_static_credentials(precheck.key.access_key_id, precheck.key.secret_access_key);
  }
  return aws::Session::with_default_credentials();
}

Status verify_aws_session(const aws::Session& session) {
  auto sts = session.client("sts");
  if (!sts.ok()) return verification_failed(sts.error().to_string());
  auto identity = aws::sts::get_caller_identity(sts.value());
  if (!identity.ok()) return verification_failed(identity.error().to_string());
  auto credentials = session.credentials();
  if (!credentials.ok()) return verification_failed(credentials.error().to_string());
  // Expiry is checked only when the provider reports one, and only after the STS call has
  // succeeded.
  if (credentials.value().expiration && *credentials.value().expiration < std::chrono::system_clock::now()) {
    return verification_failed("credential expired.");
  }
  return ok_status();
}

}  // namespace kestro
