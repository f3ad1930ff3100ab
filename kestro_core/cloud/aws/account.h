// Thin wrapper of the Account call the system makes. Takes a client of service "account".
#pragma once

#include <string>
#include <vector>

#include "kestro_core/cloud/aws/service_client.h"

namespace aws::account {

struct Region {
  std::string region_name;
  std::string opt_status;  // "ENABLED", "ENABLED_BY_DEFAULT", "DISABLED", ...
};

// The account's regions, all pages; only those in `statuses` when it is not empty.
Outcome<std::vector<Region>> list_regions(const ServiceClient& account,
                                          const std::vector<std::string>& statuses = {});

}  // namespace aws::account
