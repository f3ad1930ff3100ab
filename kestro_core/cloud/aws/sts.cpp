/*
 * Calls GetCallerIdentity and copies the Account, Arn and UserId members into a CallerIdentity,
 * turning a reply that lacks the account or ARN into a kParse error.
 */
#include "kestro_core/cloud/aws/sts.h"

namespace aws::sts {

Outcome<CallerIdentity> get_caller_identity(const ServiceClient& sts) {
  auto reply = sts.call("GetCallerIdentity");
  if (!reply.ok()) return reply.error();
  const Json& output = reply.value();
  // A member that is missing or is not a string becomes "". Only account and arn are checked
  // afterwards, so user_id may stay empty.
  auto text = [&](const char* key) {
    return output.contains(key) && output[key].is_string() ? output[key].get<std::string>() : std::string();
  };
  CallerIdentity identity{text("Account"), text("Arn"), text("UserId")};
  if (identity.account.empty() || identity.arn.empty()) {
    AwsError error;
    error.kind = ErrorKind::kParse;
    error.code = "IncompleteReply";
    error.message = "GetCallerIdentity returned no account or ARN";
    return error;
  }
  return identity;
}

}  // namespace aws::sts
