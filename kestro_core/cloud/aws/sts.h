// Thin wrapper of the STS calls the system makes. Takes a client of service "sts".
#pragma once

#include <string>

#include "kestro_core/cloud/aws/service_client.h"

namespace aws::sts {

struct CallerIdentity {
  std::string account;
  std::string arn;
  std::string user_id;
};

// Who the session's credentials belong to. Failure: the call's error; kParse when the reply lacks
// the account or the ARN.
Outcome<CallerIdentity> get_caller_identity(const ServiceClient& sts);

}  // namespace aws::sts
