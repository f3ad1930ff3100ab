// Paginated listings, driven by the operation's paginators-1.json entry in the service model: the
// output token(s) of one page become the input token(s) of the next, until no token comes back (or
// `more_results` says there is nothing more). An operation without a paginator is one page.
// Thread-safety: as the client.
#pragma once

#include <functional>

#include "kestro_core/cloud/aws/service_client.h"

namespace aws {

// Calls `on_page` with each page in order; it returns false to stop early.
// Success: the number of pages read. Failure: the first failing call's error (earlier pages have
// been handed over), or kClient "PaginationLoop" when a service hands back the token it was given.
Outcome<int> paginate(const ServiceClient& client, const std::string& operation, const Json& input,
                      const std::function<bool(const Json& page)>& on_page);

// Every page as one output: the lists under the paginator's result keys joined in page order, the
// other members from the first page, the continuation tokens removed.
Outcome<Json> call_all_pages(const ServiceClient& client, const std::string& operation,
                             const Json& input = Json::object());

}  // namespace aws
