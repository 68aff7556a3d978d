#include "commands/update_http.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <memory>

namespace tessary::commands {
namespace {

constexpr long kConnectTimeoutSeconds = 10;
constexpr long kManifestTimeoutSeconds = 30;
constexpr long kDownloadTimeoutSeconds = 30 * 60;
// A download that moves fewer than this many bytes per second for kStallSeconds is dropped.
constexpr long kStallBytesPerSecond = 1;
constexpr long kStallSeconds = 30;
constexpr std::size_t kMaxManifestBytes = 1 << 20;

void init_curl_once() {
  static const bool done = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)done;
}

std::string host_of(std::string_view url) {
  CURLU* handle = curl_url();
  std::string host;
  if (curl_url_set(handle, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
    char* part = nullptr;
    if (curl_url_get(handle, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
      host = part;
      curl_free(part);
    }
  }
  curl_url_cleanup(handle);
  return host;
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

CurlHandle make_handle(const std::string& url, long timeout_seconds) {
  init_curl_once();
  CurlHandle curl(curl_easy_init(), &curl_easy_cleanup);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, timeout_seconds);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "tessary-updater");
  return curl;
}

Status perform(CURL* curl, const char* what) {
  const CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK && code != CURLE_WRITE_ERROR) return fail(std::string(what) + ": " + curl_easy_strerror(code));
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status >= 300) return fail(std::string(what) + ": the server answered HTTP " + std::to_string(status));
  if (code == CURLE_WRITE_ERROR) return fail(std::string(what) + ": the answer is too large or could not be written");
  return {};
}

}  // namespace

bool is_loopback_address(std::string_view url) {
  const std::string host = host_of(url);
  return host == "127.0.0.1" || host == "[::1]" || host == "::1" || host == "localhost";
}

Status check_update_address(std::string_view url) {
  if (url.starts_with("https://") && !host_of(url).empty()) return {};
  if (url.starts_with("http://") && is_loopback_address(url)) return {};
  return fail("Refused update address (https only): " + std::string(url.substr(0, url.find('?'))));
}

Result<std::string> fetch_update_text(const std::string& url) {
  if (auto allowed = check_update_address(url); !allowed) return fail(allowed.error());
  auto curl = make_handle(url, kManifestTimeoutSeconds);
  std::string body;
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) -> size_t {
    auto* text = static_cast<std::string*>(out);
    if (text->size() + size * count > kMaxManifestBytes) return 0;
    text->append(data, size * count);
    return size * count;
  });
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  if (auto done = perform(curl.get(), "Failed to fetch the update manifest"); !done) return fail(done.error());
  return body;
}

Status download_update_file(const std::string& url, const std::filesystem::path& file,
                            const std::function<void(std::optional<std::uint64_t>)>& on_start,
                            const DownloadProgress& on_progress) {
  if (auto allowed = check_update_address(url); !allowed) return allowed;
  std::unique_ptr<FILE, decltype(&std::fclose)> out(std::fopen(file.c_str(), "wbe"), &std::fclose);
  if (!out) return fail("Failed to create " + file.string());
  struct Sink {
    CURL* curl;
    FILE* out;
    const std::function<void(std::optional<std::uint64_t>)>* on_start;
    const DownloadProgress* on_progress;
    bool started = false;
    std::optional<std::uint64_t> total;
  };
  auto curl = make_handle(url, kDownloadTimeoutSeconds);
  Sink sink{curl.get(), out.get(), &on_start, &on_progress};
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* raw) -> size_t {
    auto* s = static_cast<Sink*>(raw);
    if (!s->started) {
      s->started = true;
      curl_off_t length = -1;
      curl_easy_getinfo(s->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      if (length >= 0) s->total = static_cast<std::uint64_t>(length);
      if (*s->on_start) (*s->on_start)(s->total);
    }
    const size_t bytes = size * count;
    if (std::fwrite(data, 1, bytes, s->out) != bytes) return 0;
    if (*s->on_progress) (*s->on_progress)(bytes, s->total);
    return bytes;
  });
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
  if (auto done = perform(curl.get(), "Failed to download the update"); !done) return done;
  if (!sink.started && on_start) on_start(sink.total);  // an empty package
  if (std::fflush(out.get()) != 0) return fail("Failed to write " + file.string());
  return {};
}

}  // namespace tessary::commands
