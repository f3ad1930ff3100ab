// Thin wrappers of the IAM calls used to read a role's managed policies. Take a client of service
// "iam". Failures are the calls' errors unless stated.
#pragma once

#include <string>
#include <vector>

#include "kestro_core/cloud/aws/service_client.h"

namespace aws::iam {

struct AttachedPolicy {
  std::string policy_name;
  std::string policy_arn;
};

// Every managed policy attached to the role, all pages, in the service's order.
Outcome<std::vector<AttachedPolicy>> list_attached_role_policies(const ServiceClient& iam,
                                                                 const std::string& role_name);

struct Policy {
  std::string policy_name;
  std::string arn;
  std::string default_version_id;
  Json raw;  // the whole `Policy` member
};

Outcome<Policy> get_policy(const ServiceClient& iam, const std::string& policy_arn);

struct PolicyVersion {
  std::string version_id;
  bool is_default_version = false;
  Json document;  // the policy document, decoded from its URL-encoded JSON text
};

// Failure also: kParse when the document is not URL-encoded JSON.
Outcome<PolicyVersion> get_policy_version(const ServiceClient& iam, const std::string& policy_arn,
                                          const std::string& version_id);

}  // namespace aws::iam
