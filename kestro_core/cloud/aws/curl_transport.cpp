// libcurl behind HttpTransport. One easy handle per transport: curl keeps its connection cache in the
// handle, and curl_easy_reset() between requests clears the options but keeps live connections.
#include <curl/curl.h>

#include <mutex>

#include "kestro_core/cloud/aws/http_transport.h"
#include "kestro_core/cloud/aws/uri_encoding.h"

namespace aws {
namespace {

// Each chunk is appended to the response body. Returning anything other than size * count would
// make curl abort the transfer with a write error.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Keeps the headers of the final reply only ("100 Continue" and the like come first).
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* headers = static_cast<HeaderList*>(user);
  std::string_view line(data, size * count);
  // A status line starts a new header block, so clearing here leaves only the headers after the
  // last status line.
  if (line.starts_with("HTTP/")) {
    headers->clear();
    return size * count;
  }
  std::size_t colon = line.find(':');
  // Lines without a colon, such as the blank line that ends the headers, are dropped.
  if (colon == std::string_view::npos) return size * count;
  auto trim = [](std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // The trailing CR LF of each header line is stripped, so "Content-Length: 42\r\n" becomes the
    // pair ("Content-Length", "42").
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
      text.remove_suffix(1);
    return std::string(text);
  };
  headers->emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  return size * count;
}

AwsError transport_error(std::string code, const std::string& url, const char* detail) {
  AwsError error;
  error.kind = ErrorKind::kTransport;
  error.code = std::move(code);
  error.message = "request to " + url + " failed: " + detail;
  return error;
}

class CurlTransport : public HttpTransport {
 public:
  CurlTransport() {
    static std::once_flag global_init;
    // curl_global_init must run once before any easy handle is made, whichever transport is
    // constructed first.
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    handle_ = curl_easy_init();
  }
  ~CurlTransport() override { curl_easy_cleanup(handle_); }
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  Outcome<HttpResponse> send(const std::string& base_url, const HttpRequest& request,
                             const RequestTimeouts& timeouts) override {
    // The lock serialises send() because the one easy handle cannot run two transfers at once.
    std::lock_guard<std::mutex> lock(mutex_);
    std::string url = base_url + request.path;
    if (!request.query.empty()) url += "?" + encode_query(request.query);
    // The reset comes before the new options so that settings from the previous request, such as
    // NOBODY or CUSTOMREQUEST, do not carry over.
    curl_easy_reset(handle_);
    HttpResponse response;
    curl_slist* headers = set_options(url, request, timeouts, response);
    CURLcode code = curl_easy_perform(handle_);
    // The header list must stay alive during curl_easy_perform, so it is freed only afterwards.
    curl_slist_free_all(headers);
    // Error messages name the URL without its query string.
    std::string where = base_url + request.path;
    if (code != CURLE_OK) return classify(code, where);
    long status = 0;
    // Any HTTP status, 404 or 500 included, counts as a successful send here. Only curl-level
    // failures become transport errors.
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    return response;
  }

 private:
  curl_slist* set_options(const std::string& url, const HttpRequest& request, const RequestTimeouts& timeouts,
                          HttpResponse& response) {
    curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
    // NOSIGNAL stops curl from using signals for its timeouts, which matters when several threads
    // each own a transport.
    curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
    curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.total.count()));
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &response.headers);
    if (request.method == "HEAD") {
      // NOBODY makes curl send HEAD and not wait for a body that never comes.
      curl_easy_setopt(handle_, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET" || !request.body.empty()) {
      curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      // curl reads the body from request.body during perform without copying it, so the request
      // has to outlive the call.
      curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
      // "Name;" is curl's way to send a header with an empty value.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      headers = curl_slist_append(headers, line.c_str());
    }
    // No "Expect: 100-continue" round trip, and no Accept or Content-Type that nobody asked for.
    if (!has_header(request.headers, "Expect")) headers = curl_slist_append(headers, "Expect:");
    if (!has_header(request.headers, "Accept")) headers = curl_slist_append(headers, "Accept:");
    if (!has_header(request.headers, "Content-Type")) headers = curl_slist_append(headers, "Content-Type:");
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers);
    return headers;
  }

  AwsError classify(CURLcode code, const std::string& url) {
    const char* detail = curl_easy_strerror(code);
    switch (code) {
      case CURLE_OPERATION_TIMEDOUT: {
        curl_off_t connected = 0;
        curl_easy_getinfo(handle_, CURLINFO_CONNECT_TIME_T, &connected);
        // Connect time stays 0 when no connection was made, so a timeout is a ConnectTimeout
        // before the connection and a ReadTimeout after it.
        return transport_error(connected > 0 ? "ReadTimeout" : "ConnectTimeout", url, detail);
      }
      case CURLE_PARTIAL_FILE:
      case CURLE_GOT_NOTHING:
        // A reply cut short or an empty reply gets its own code, separate from connection
        // failures.
        return transport_error("IncompleteReply", url, detail);
      default:
        return transport_error("ConnectionError", url, detail);
    }
  }

  std::mutex mutex_;
  CURL* handle_ = nullptr;
};

}  // namespace

std::shared_ptr<HttpTransport> make_curl_transport() { return std::make_shared<CurlTransport>(); }

}  // namespace aws
