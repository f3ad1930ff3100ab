/*
 * Pages through a listing by copying each reply's output tokens into the next request's input
 * tokens, with the token names and the optional `more_results` expression taken from the
 * operation's paginator entry in the service model. `paginate` owns the loop and its stop rules.
 * `call_all_pages` drives it with a callback that keeps the first page whole and appends the
 * result-key lists of later pages to it. The state carried from one page to the next is the
 * request being rewritten and the previous page's token list, which is how a repeated token is
 * caught.
 */
#include "kestro_core/cloud/aws/paginator.h"

#include <vector>

#include "kestro_core/cloud/aws/json_path.h"
#include "kestro_core/cloud/aws/protocol/service_model.h"

namespace aws {
namespace {

// A paginator field may hold one name or a list of them.
std::vector<std::string> names_in(const Json* paginator, const char* field) {
  std::vector<std::string> names;
  // A missing paginator or field gives no names. A value that is neither a string nor an array
  // gives none either, and non-string items in an array are skipped.
  if (paginator == nullptr || !paginator->contains(field)) return names;
  const Json& value = (*paginator)[field];
  if (value.is_string()) names.push_back(value.get<std::string>());
  if (value.is_array()) {
    for (const Json& name : value) {
      if (name.is_string()) names.push_back(name.get<std::string>());
    }
  }
  return names;
}

}  // namespace

Outcome<int> paginate(const ServiceClient& client, const std::string& operation, const Json& input,
                      const std::function<bool(const Json& page)>& on_page) {
  const Json* paginator = client.model().paginator(operation);
  const std::vector<std::string> input_tokens = names_in(paginator, "input_token");
  const std::vector<std::string> output_tokens = names_in(paginator, "output_token");
  // An empty `more_results` turns that stop rule off.
  const std::string more_results = paginator ? paginator->value("more_results", "") : "";
  // A null input becomes an empty object, so that token members can be assigned into it.
  Json request = input.is_null() ? Json::object() : input;
  Json previous_tokens;
  for (int pages = 1;; ++pages) {
    auto page = client.call(operation, request);
    if (!page.ok()) return page.error();
    // The callback sees each page before any stop rule runs, so the last page is delivered too.
    // With no input tokens, which includes having no paginator, there is exactly one page.
    if (!on_page(page.value()) || input_tokens.empty()) return pages;
    if (!more_results.empty() && !json_truthy(json_search(more_results, page.value()))) return pages;
    // One entry per output-token expression, null ones included, so position i lines up with input
    // token i.
    Json tokens = Json::array();
    bool any = false;
    for (const std::string& expression : output_tokens) {
      tokens.push_back(json_search(expression, page.value()));
      any = any || json_truthy(tokens.back());
    }
    if (!any) return pages;
    // `previous_tokens` starts as null, which never equals an array. For example, if pages 1 and 2
    // both return NextToken "abc", the check fails on page 2.
    if (tokens == previous_tokens) {
      AwsError error;
      error.kind = ErrorKind::kClient;
      error.code = "PaginationLoop";
      error.message = operation + " returned the same continuation token twice";
      return error;
    }
    // A falsy token removes its input member rather than resending a stale value. Tokens beyond
    // the number of input tokens are ignored.
    for (std::size_t i = 0; i < input_tokens.size() && i < tokens.size(); ++i) {
      if (json_truthy(tokens[i])) {
        request[input_tokens[i]] = tokens[i];
      } else {
        request.erase(input_tokens[i]);
      }
    }
    previous_tokens = std::move(tokens);
  }
}

Outcome<Json> call_all_pages(const ServiceClient& client, const std::string& operation, const Json& input) {
  const Json* paginator = client.model().paginator(operation);
  const std::vector<std::string> result_keys = names_in(paginator, "result_key");
  Json merged;
  // `paginate` calls this at least once whenever it succeeds, so on success `merged` is never left
  // null.
  auto pages = paginate(client, operation, input, [&](const Json& page) {
    if (merged.is_null()) {
      merged = page;
      return true;
    }
    for (const std::string& key : result_keys) {
      if (!page.contains(key) || !page[key].is_array()) continue;
      // If the first page lacked the key, or held a non-array under it, that member is replaced by
      // an empty array before items are appended.
      if (!merged.contains(key) || !merged[key].is_array()) merged[key] = Json::array();
      for (const Json& item : page[key]) merged[key].push_back(item);
    }
    return true;
  });
  if (!pages.ok()) return pages.error();
  // Erasing by name only removes a top-level member with exactly that name. A path expression such
  // as `Contents[-1].Key` matches nothing here.
  for (const std::string& name : names_in(paginator, "output_token")) merged.erase(name);
  if (paginator && paginator->contains("more_results"))
    merged.erase((*paginator)["more_results"].get<std::string>());
  return merged;
}

}  // namespace aws
