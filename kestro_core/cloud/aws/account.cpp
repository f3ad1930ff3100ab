/*
 * Collects the account's regions from every page of ListRegions, sending the
 * RegionOptStatusContains filter only when statuses is not empty.
 */
#include "kestro_core/cloud/aws/account.h"

#include "kestro_core/cloud/aws/paginator.h"

namespace aws::account {

Outcome<std::vector<Region>> list_regions(const ServiceClient& account,
                                          const std::vector<std::string>& statuses) {
  Json input = Json::object();
  if (!statuses.empty()) input["RegionOptStatusContains"] = statuses;
  std::vector<Region> regions;
  auto pages = paginate(account, "ListRegions", input, [&](const Json& page) {
    for (const Json& region : page.value("Regions", Json::array())) {
      // A region missing either field gets an empty string for it.
      regions.push_back({region.value("RegionName", ""), region.value("RegionOptStatus", "")});
    }
    return true;
  });
  // A failed page discards any regions gathered from earlier pages and returns only the error.
  if (!pages.ok()) return pages.error();
  return regions;
}

}  // namespace aws::account
