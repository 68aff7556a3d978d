// libcurl behind one blocking call. Each request owns its handle, so requests on different threads
// share nothing; curl is loaded and initialised once, before the first handle (curl_library.hpp).
#include "host/http_client.hpp"

#include <arpa/inet.h>

#include "host/curl_library.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

namespace tessary::host {
namespace {

// 32 * 2^20 = 33,554,432 bytes. The error text in send_http_request names this limit in words, so
// change both together.
constexpr std::size_t kMaxBodyBytes = 32u << 20;

// The lambda takes an unsigned char because tolower is undefined for negative values, which plain
// char can hold for bytes above 127.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// One deleter for the four kinds of object curl hands out; the pointer's type picks the matching
// release function. It carries the library pointer because curl's functions are reached through
// that table.
struct CurlFree {
  const CurlLibrary* curl;
  void operator()(CURL* handle) const { curl->easy_cleanup(handle); }
  void operator()(CURLU* url) const { curl->url_cleanup(url); }
  void operator()(curl_slist* list) const { curl->slist_free_all(list); }
  void operator()(char* text) const { curl->free(text); }
};

// The flag lets send_http_request tell our own stop at the size limit from other write errors.
struct BodySink {
  std::string body;
  bool too_large = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t bytes = size * count;
  // The chunk that would cross the limit is dropped whole: with 33,554,000 bytes held, 1,000 more
  // would make 33,555,000, so the body stays as it was. A body of exactly the limit passes.
  if (sink->body.size() + bytes > kMaxBodyBytes) {
    sink->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  sink->body.append(data, bytes);
  return bytes;
}

}  // namespace

// Leaves the parsing to curl, so the host that gets checked is read by the same rules as the one
// connected to. An address without a scheme gives nullopt, as does a curl library that cannot be
// loaded.
std::optional<UrlParts> parse_url(std::string_view url) {
  const auto library = curl_library();
  if (!library) return std::nullopt;
  const CurlLibrary* curl = *library;
  std::unique_ptr<CURLU, CurlFree> handle(curl->url(), CurlFree{curl});
  if (!handle) return std::nullopt;
  const std::string text(url);
  if (curl->url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* scheme = nullptr;
  char* host = nullptr;
  if (curl->url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return std::nullopt;
  // Owned at once, so the text is freed even if reading the host fails on the next line.
  std::unique_ptr<char, CurlFree> scheme_owner(scheme, CurlFree{curl});
  if (curl->url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
  std::unique_ptr<char, CurlFree> host_owner(host, CurlFree{curl});
  UrlParts parts{lower(scheme), host};
  // "[::1]" becomes "::1", the form inet_pton accepts in is_loopback_host.
  if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']') {
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  }
  return parts;
}

// Judges the text alone and looks no name up: a name other than "localhost" is not loopback, even
// if it resolves to 127.0.0.1.
bool is_loopback_host(std::string_view host) {
  if (lower(host) == "localhost") return true;
  const std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

bool is_allowed_url(std::string_view url) {
  const auto parts = parse_url(url);
  if (!parts || parts->host.empty()) return false;
  if (parts->scheme == "https") return true;
  return parts->scheme == "http" && is_loopback_host(parts->host);
}

Result<HttpResponse> send_http_request(const HttpRequest& request) {
  const auto library = curl_library();
  if (!library) return fail(library.error());
  const CurlLibrary* lib = *library;
  // Dereferenced further down without a check of its own. That is sound because is_allowed_url
  // parses the same address and refuses it when parsing fails.
  const auto parts = parse_url(request.url);
  if (!is_allowed_url(request.url)) {
    return fail("refused to send: the address is neither https nor http to this computer");
  }
  std::unique_ptr<CURL, CurlFree> curl(lib->easy_init(), CurlFree{lib});
  if (!curl) return fail("could not create an HTTP handle");
  CURL* h = curl.get();

  // Curl keeps a pointer to this list and does not copy it, so it must live until the transfer is
  // over.
  std::unique_ptr<curl_slist, CurlFree> headers(nullptr, CurlFree{lib});
  auto append_header = [&headers, lib](const std::string& line) {
    curl_slist* next = lib->slist_append(headers.get(), line.c_str());
    if (next == nullptr) return false;
    // Appending to a non-empty list returns the same head, so the old pointer is released first;
    // reset alone would free the list just extended. On failure the old list is intact and still
    // owned.
    headers.release();
    headers.reset(next);
    return true;
  };
  // Notes whether the caller brought an Accept header, in any letter case. A line with nothing
  // after the colon tells curl to leave that header out.
  bool has_accept = false;
  for (const auto& [name, value] : request.headers) {
    // A line break in a value (say, in a pasted key) would start a header of its own.
    if ((name + value).find_first_of("\r\n") != std::string::npos) {
      return fail("refused to send: the header " + name + " holds a line break");
    }
    if (!append_header(name + ": " + value)) return fail("out of memory");
    has_accept = has_accept || lower(name) == "accept";
  }
  // Our header list is the whole list: no default "Accept: */*", no "Expect: 100-continue" pause.
  if ((!has_accept && !append_header("Accept:")) || (request.body && !append_header("Expect:"))) {
    return fail("out of memory");
  }

  BodySink sink;
  char error_text[CURL_ERROR_SIZE] = {0};
  lib->easy_setopt(h, CURLOPT_URL, request.url.c_str());
  lib->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect comes back as an ordinary response with its 3xx status. Following it would carry
  // the request to an address that is_allowed_url has not checked.
  lib->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  lib->easy_setopt(h, CURLOPT_VERBOSE, 0L);
  // Keeps curl from using signals for time-outs, which is needed when requests run on several
  // threads.
  lib->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  lib->easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  // Connecting may not outlast the whole request: a total of 5000 ms with a connect limit of 10000
  // ms gives 5000. To curl, a total of 0 means no limit.
  lib->easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::min(request.connect_timeout, request.total_timeout).count()));
  lib->easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  lib->easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
  lib->easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  lib->easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // Null means no encoding is asked for or undone, so the size limit counts the body's bytes as
  // they arrive.
  lib->easy_setopt(h, CURLOPT_ACCEPT_ENCODING, nullptr);
  // A proxy from the environment never stands between us and this computer.
  if (is_loopback_host(parts->host)) lib->easy_setopt(h, CURLOPT_NOPROXY, "*");
  if (request.body) {
    // Curl reads the body from the request's own memory, so the request must stay unchanged until
    // the transfer ends. The explicit size lets a body contain zero bytes.
    lib->easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    lib->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  // Replaces only the method word, so a request with a body can go out as PUT or PATCH instead of
  // the POST that the body implies.
  lib->easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "GET") lib->easy_setopt(h, CURLOPT_HTTPGET, 1L);

  const CURLcode code = lib->easy_perform(h);
  // Stays 0 when no status line arrived, which is how the two kinds of failure are told apart
  // below.
  long status = 0;
  lib->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  std::string description =
      sink.too_large ? "the response body is larger than 32 MiB"
                     : (error_text[0] != '\0' ? std::string(error_text) : std::string(lib->easy_strerror(code)));
  // Only a failure without a status is an error. If a 200 arrives and the connection then breaks,
  // the caller gets the status, the partial body and the reason in body_error.
  if (code != CURLE_OK && status == 0) return fail(std::move(description));

  HttpResponse response{status, std::move(sink.body), std::nullopt};
  if (code != CURLE_OK) response.body_error = std::move(description);
  return response;
}

std::string base_url_from_environment(const char* variable, std::string_view default_base) {
  std::string base(default_base);
  if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') {
    const auto parts = parse_url(value);
    if (parts && (parts->scheme == "http" || parts->scheme == "https") && is_loopback_host(parts->host)) {
      base = value;
    }
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string status_with_reason(long status) {
  static const std::pair<long, const char*> kReasons[] = {
      {200, "OK"},           {201, "Created"},           {202, "Accepted"},
      {204, "No Content"},   {301, "Moved Permanently"}, {302, "Found"},
      {304, "Not Modified"}, {400, "Bad Request"},       {401, "Unauthorized"},
      {403, "Forbidden"},    {404, "Not Found"},         {405, "Method Not Allowed"},
      {408, "Request Timeout"}, {409, "Conflict"},       {413, "Payload Too Large"},
      {422, "Unprocessable Entity"}, {429, "Too Many Requests"}, {500, "Internal Server Error"},
      {501, "Not Implemented"}, {502, "Bad Gateway"},    {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  std::string text = std::to_string(status);
  // A status not in the table is given as its number alone: 404 gives "404 Not Found", 418 just
  // "418".
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return text + " " + reason;
  }
  return text;
}

}  // namespace tessary::host
