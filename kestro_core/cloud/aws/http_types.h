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

// Header names compare without regard to ASCII case.
inline bool same_header_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] + 32) : a[i];
    char y = (b[i] >= 'A' && b[i] <= 'Z') ? static_cast<char>(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

// First header of that name (case-insensitive), or empty.
inline std::string_view find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (same_header_name(key, name)) return value;
  }
  return {};
}

// True when a header of that name is present (its value may be empty).
inline bool has_header(const HeaderList& headers, std::string_view name) {
  for (const auto& entry : headers) {
    if (same_header_name(entry.first, name)) return true;
  }
  return false;
}

// Removes every header of that name.
inline void remove_header(HeaderList& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& entry) { return same_header_name(entry.first, name); });
}

// Replaces every header of that name by one with `value`.
inline void set_header(HeaderList& headers, std::string_view name, std::string value) {
  remove_header(headers, name);
  headers.emplace_back(std::string(name), std::move(value));
}

}  // namespace aws
