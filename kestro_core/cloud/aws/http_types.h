// HTTP request and response as the AWS client sees them: plain values, no transport attached.
// The protocol layer fills a request from an operation's input; the signer adds headers; the transport
// sends it. Header names keep the case they were given; lookups are case-insensitive.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace aws {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "POST";
  std::string path = "/";  // already URI-encoded as it goes on the wire, without the query
  std::vector<std::pair<std::string, std::string>> query;  // decoded name/value pairs, in order
  HeaderList headers;
  std::string body;
};

struct HttpResponse {
  int status = 0;
  HeaderList headers;
  std::string body;
};

// First header of that name (case-insensitive), or empty.
inline std::string_view find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size() && same; ++i) {
      same = (key[i] | 0x20) == (name[i] | 0x20);
    }
    if (same) return value;
  }
  return {};
}

}  // namespace aws
