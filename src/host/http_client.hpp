// One HTTP exchange over libcurl: a fresh handle per request, a total and a connect time-out on
// every request, no redirects, no proxy guessing from the URL, verbose output off. Only https, or
// http to a loopback address, is ever sent: a token or key never travels in the clear. Nothing
// here logs; callers never log a whole URL either.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace tessary::host {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent in this order; the client adds only what HTTP itself needs (Host, Content-Length).
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::chrono::milliseconds total_timeout{60000};
  std::chrono::milliseconds connect_timeout{10000};
};

struct HttpResponse {
  long status = 0;
  std::string body;
  // Set when the status line arrived but the body could not be read to its end (the body then
  // holds what arrived).
  std::optional<std::string> body_error;
};

// The parts of an address that decide whether it may be used.
struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // as written, brackets of an IPv6 literal removed
};
std::optional<UrlParts> parse_url(std::string_view url);

// 127.0.0.0/8, ::1 and "localhost".
bool is_loopback_host(std::string_view host);

// https anywhere, http only to a loopback host.
bool is_allowed_url(std::string_view url);

// Sends one request and waits for the whole answer. The error text (no response at all: refused
// address, connection, TLS or transport failure, time-out) is the client's description.
Result<HttpResponse> send_http_request(const HttpRequest& request);

// The address a base override names, when it is one the program may use for it: the value of
// the environment variable `variable` is honoured only for a loopback host (http or https);
// otherwise `default_base` is answered. Trailing "/" are removed.
std::string base_url_from_environment(const char* variable, std::string_view default_base);

// "200 OK", "429 Too Many Requests": the status and its standard reason phrase.
std::string status_with_reason(long status);

}  // namespace tessary::host
