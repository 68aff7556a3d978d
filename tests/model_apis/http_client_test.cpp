// The HTTP client against a loopback server: which addresses it will send to, the base-address
// override, time-outs, no redirects, and the request exactly as it leaves.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/http_client.hpp"
#include "support/loopback_http_server.hpp"

namespace tessary::host {
namespace {

using testing::LoopbackHttpServer;

// One row of the address table: a URL and the verdict is_allowed_url must give for it.
struct UrlCase {
  const char* url;
  bool allowed;
};

class AllowedUrls : public ::testing::TestWithParam<UrlCase> {};

// The URL is streamed into the failure message because the generated test names carry only the
// row's index.
TEST_P(AllowedUrls, OnlyHttpsOrLoopbackHttp) {
  EXPECT_EQ(is_allowed_url(GetParam().url), GetParam().allowed) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(Table, AllowedUrls,
                         ::testing::Values(UrlCase{"https://api.example.com/v1/messages", true},
                                           UrlCase{"HTTPS://api.example.com", true},
                                           UrlCase{"http://api.example.com/v1/messages", false},
                                           UrlCase{"http://127.0.0.1:8080/x", true},
                                           UrlCase{"http://127.4.5.6/x", true},
                                           UrlCase{"http://localhost:9/x", true},
                                           UrlCase{"http://[::1]:9/x", true},
                                           UrlCase{"http://128.0.0.1/x", false},
                                           UrlCase{"http://127.0.0.1.example.com/x", false},
                                           UrlCase{"http://localhost.example.com/x", false},
                                           UrlCase{"ftp://127.0.0.1/x", false},
                                           UrlCase{"file:///etc/passwd", false},
                                           UrlCase{"not a url", false},
                                           UrlCase{"", false}));

struct OverrideCase {
  // Unset and set-but-empty are separate rows because getenv tells them apart; both must end in
  // the fallback address.
  const char* value;  // nullptr: unset
  const char* expected;
};

class BaseOverride : public ::testing::TestWithParam<OverrideCase> {};

// The environment belongs to the whole process, so each row sets up the variable itself and
// removes it at the end. The check is an EXPECT, not an ASSERT, so that the removal still runs
// after a mismatch.
TEST_P(BaseOverride, IsHonouredOnlyForLoopback) {
  if (GetParam().value) {
    ::setenv("TESSARY_TEST_BASE", GetParam().value, 1);
  } else {
    ::unsetenv("TESSARY_TEST_BASE");
  }
  EXPECT_EQ(base_url_from_environment("TESSARY_TEST_BASE", "https://api.example.com"), GetParam().expected);
  ::unsetenv("TESSARY_TEST_BASE");
}

// This rule is narrower than is_allowed_url: https to a remote host may be sent to, but may not
// replace the base address. A refused value gives the fallback, not an error. The trailing slash
// of an accepted value is dropped, so appending "/v1/messages" gives one slash and not two.
INSTANTIATE_TEST_SUITE_P(Table, BaseOverride,
                         ::testing::Values(OverrideCase{nullptr, "https://api.example.com"},
                                           OverrideCase{"", "https://api.example.com"},
                                           OverrideCase{"http://127.0.0.1:4000/", "http://127.0.0.1:4000"},
                                           OverrideCase{"https://localhost:4000", "https://localhost:4000"},
                                           OverrideCase{"http://evil.example.com", "https://api.example.com"},
                                           OverrideCase{"https://evil.example.com", "https://api.example.com"},
                                           OverrideCase{"ftp://127.0.0.1", "https://api.example.com"}));

TEST(HttpClient, SendsExactlyTheGivenHeadersAndBody) {
  LoopbackHttpServer server;
  // The reply is queued before the request goes out, since send_http_request returns only once it
  // has a result.
  server.enqueue({200, "{\"ok\":true}"});
  HttpRequest request;
  request.method = "POST";
  request.url = server.base_url() + "/v1/messages";
  request.headers = {{"x-api-key", "k"}, {"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}};
  request.body = "{\"a\":1}";
  const auto response = send_http_request(request);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "{\"ok\":true}");
  EXPECT_FALSE(response->body_error);
  const auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/v1/messages");
  EXPECT_EQ(seen.body, "{\"a\":1}");
  // The whole header collection is compared, so a header the client added on its own, such as
  // Accept or User-Agent, would fail the test. Host carries the port the server got for this run,
  // and Content-Length is 7 because {"a":1} is seven bytes.
  const LoopbackHttpServer::Headers expected = {{"Host", "127.0.0.1:" + std::to_string(server.port())},
                                                {"x-api-key", "k"},
                                                {"anthropic-version", "2023-06-01"},
                                                {"content-type", "application/json"},
                                                {"Content-Length", "7"}};
  EXPECT_EQ(seen.headers, expected);
}

TEST(HttpClient, DoesNotFollowRedirects) {
  LoopbackHttpServer server;
  // Location points back at the same server, so a client that followed it would show up as a
  // second request in the count below.
  server.enqueue({302, "", {{"Location", server.base_url() + "/elsewhere"}}});
  const auto response = send_http_request({"GET", server.base_url() + "/start", {}, std::nullopt});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpClient, AReplyThatNeverEndsTimesOut) {
  LoopbackHttpServer server;
  // The last value, true, keeps the reply from ending after its first piece of JSON.
  server.enqueue({200, "{\"partial\":", {}, true});
  HttpRequest request{"GET", server.base_url() + "/slow", {}, std::nullopt};
  // A short limit on the whole exchange keeps the test quick; the server will not end the wait.
  request.total_timeout = std::chrono::milliseconds(300);
  const auto response = send_http_request(request);
  ASSERT_TRUE(response);  // the status line arrived; the body did not end
  EXPECT_EQ(response->status, 200);
  ASSERT_TRUE(response->body_error);
  // Only the start of the message is compared, because what follows depends on the timing of the
  // run.
  EXPECT_TRUE(response->body_error->starts_with("Operation timed out after ")) << *response->body_error;
}

TEST(HttpClient, FailuresBeforeAnyResponseAreErrors) {
  int closed_port = 0;
  {
    // The inner scope destroys the server before the request is made, leaving a port number on
    // which it no longer listens.
    LoopbackHttpServer server;
    closed_port = server.port();
  }
  const auto refused = send_http_request({"GET", "http://127.0.0.1:" + std::to_string(closed_port) + "/", {}, std::nullopt});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Failed to connect to 127.0.0.1 port " + std::to_string(closed_port)))
      << refused.error();

  // This is turned down by the address rule, as the message shows, so the test needs no network.
  const auto plain = send_http_request({"GET", "http://example.com/", {}, std::nullopt});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "refused to send: the address is neither https nor http to this computer");

  LoopbackHttpServer server;
  // CR LF inside a value would end the Authorization line and make X-Evil a header of its own. The
  // client refuses the whole request, and its message names the header but not the value. The zero
  // count below shows that nothing reached the server.
  const auto injected = send_http_request({"GET", server.base_url(), {{"Authorization", "Bearer a\r\nX-Evil: 1"}}, std::nullopt});
  ASSERT_FALSE(injected);
  EXPECT_EQ(injected.error(), "refused to send: the header Authorization holds a line break");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClient, ABodyCutShortIsReportedWithTheStatus) {
  LoopbackHttpServer server;
  // Here the fourth value is false and the fifth true: the connection ends before the whole body
  // has been sent. The status has arrived by then, so the result is a response with body_error
  // set, not a failed call.
  server.enqueue({404, "not all of it", {}, false, true});
  const auto response = send_http_request({"GET", server.base_url() + "/", {}, std::nullopt});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 404);
  EXPECT_TRUE(response->body_error.has_value());
}

// A code without a known reason gives the bare number, with no trailing space.
TEST(HttpClient, StatusReasons) {
  EXPECT_EQ(status_with_reason(429), "429 Too Many Requests");
  EXPECT_EQ(status_with_reason(401), "401 Unauthorized");
  EXPECT_EQ(status_with_reason(599), "599");
}

}  // namespace
}  // namespace tessary::host
