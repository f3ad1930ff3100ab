/*
 * Calls IAM through a ServiceClient and turns the JSON replies into plain structs.
 * list_attached_role_policies gathers every page through paginate, while get_policy and
 * get_policy_version make one call each. get_policy's default_version_id can be passed as
 * get_policy_version's version_id. Missing fields become empty strings rather than errors.
 */
#include "kestro_core/cloud/aws/iam.h"

#include "kestro_core/cloud/aws/paginator.h"
#include "kestro_core/cloud/aws/uri_encoding.h"

namespace aws::iam {
namespace {

// Yields "" for a non-object, a missing key or a non-string value, so absent fields never throw
// here.
std::string text_at(const Json& object, const char* key) {
  return object.is_object() && object.contains(key) && object[key].is_string()
             ? object[key].get<std::string>()
             : std::string();
}

AwsError parse_error(std::string message) {
  AwsError error;
  error.kind = ErrorKind::kParse;
  error.code = "MalformedPolicy";
  error.message = std::move(message);
  return error;
}

}  // namespace

Outcome<std::vector<AttachedPolicy>> list_attached_role_policies(const ServiceClient& iam,
                                                                 const std::string& role_name) {
  std::vector<AttachedPolicy> policies;
  // The callback appends each page's AttachedPolicies, treating a missing list as empty, and
  // returns true for every page.
  auto pages = paginate(iam, "ListAttachedRolePolicies", {{"RoleName", role_name}}, [&](const Json& page) {
    for (const Json& policy : page.value("AttachedPolicies", Json::array())) {
      policies.push_back({text_at(policy, "PolicyName"), text_at(policy, "PolicyArn")});
    }
    return true;
  });
  if (!pages.ok()) return pages.error();
  return policies;
}

Outcome<Policy> get_policy(const ServiceClient& iam, const std::string& policy_arn) {
  auto reply = iam.call("GetPolicy", {{"PolicyArn", policy_arn}});
  if (!reply.ok()) return reply.error();
  // A reply with no Policy member yields a Policy of empty strings and an empty raw object, not an
  // error.
  Json policy = reply.value().value("Policy", Json::object());
  return Policy{text_at(policy, "PolicyName"), text_at(policy, "Arn"), text_at(policy, "DefaultVersionId"),
                policy};
}

Outcome<PolicyVersion> get_policy_version(const ServiceClient& iam, const std::string& policy_arn,
                                          const std::string& version_id) {
  auto reply = iam.call("GetPolicyVersion", {{"PolicyArn", policy_arn}, {"VersionId", version_id}});
  if (!reply.ok()) return reply.error();
  Json version = reply.value().value("PolicyVersion", Json::object());
  PolicyVersion out;
  out.version_id = text_at(version, "VersionId");
  out.is_default_version = version.value("IsDefaultVersion", false);
  // IAM sends documents URL-encoded; some emulators send them plain. Both decode the same way.
  std::string text = text_at(version, "Document");
  // The URL-decoded text is tried first. The raw text is tried only if that does not parse, and
  // kParse is returned only when both fail.
  out.document = Json::parse(uri_decode(text), nullptr, false);
  if (out.document.is_discarded()) out.document = Json::parse(text, nullptr, false);
  if (out.document.is_discarded()) return parse_error("the document of " + policy_arn + " is not JSON");
  return out;
}

}  // namespace aws::iam
