/*
 * Runs both update transfers through libcurl, whose functions are called by way of a CurlLibrary
 * pointer. Each transfer takes the same path: get the library, check the address, build a handle
 * with the common limits, attach a write callback, and let perform turn curl's result and the HTTP
 * status into one Status. A callback refuses data by returning 0, which curl reports as a write
 * error. Hosts are judged by libcurl's own URL parser, the library that then makes the request.
 */
#include "commands/update_http.hpp"

#include <cstdio>
#include <memory>

#include "host/curl_library.hpp"

namespace tessary::commands {
namespace {

constexpr long kConnectTimeoutSeconds = 10;
constexpr long kManifestTimeoutSeconds = 30;
constexpr long kDownloadTimeoutSeconds = 30 * 60;
// A download that moves fewer than this many bytes per second for kStallSeconds is dropped.
constexpr long kStallBytesPerSecond = 1;
constexpr long kStallSeconds = 30;
constexpr std::size_t kMaxManifestBytes = 1 << 20;

using host::CurlLibrary;

std::string host_of(std::string_view url) {
  const auto library = host::curl_library();
  if (!library) return {};
  const CurlLibrary* lib = *library;
  CURLU* handle = lib->url();
  std::string host;
  if (lib->url_set(handle, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
    char* part = nullptr;
    if (lib->url_get(handle, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
      host = part;
      // libcurl allocated the text, so it is copied first and then released with libcurl's own
      // free.
      lib->free(part);
    }
  }
  lib->url_cleanup(handle);
  return host;
}

struct CurlCleanup {
  const CurlLibrary* lib;
  void operator()(CURL* curl) const { lib->easy_cleanup(curl); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

CurlHandle make_handle(const CurlLibrary* lib, const std::string& url, long timeout_seconds) {
  CurlHandle curl(lib->easy_init(), CurlCleanup{lib});
  lib->easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  lib->easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  lib->easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  // A redirect may lead only to https, even when the first address was plain http on the loopback
  // interface.
  lib->easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
  lib->easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 5L);
  lib->easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  // This limit covers the whole transfer, connecting included, while the low-speed pair below
  // catches a connection that stays open but stops moving.
  lib->easy_setopt(curl.get(), CURLOPT_TIMEOUT, timeout_seconds);
  lib->easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond);
  lib->easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  // Keeps libcurl from using signals for its time-outs, which would disturb a program with several
  // threads.
  lib->easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  lib->easy_setopt(curl.get(), CURLOPT_USERAGENT, "tessary-updater");
  return curl;
}

Status perform(const CurlLibrary* lib, CURL* curl, const char* what) {
  const CURLcode code = lib->easy_perform(curl);
  // A write error is held back until the status is known, because the body of an error answer
  // passes through the same callback. A 404 with a 2 MiB page is thus reported as HTTP 404, not as
  // too large.
  if (code != CURLE_OK && code != CURLE_WRITE_ERROR) return fail(std::string(what) + ": " + lib->easy_strerror(code));
  long status = 0;
  lib->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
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
  const auto library = host::curl_library();
  if (!library) return fail(library.error());
  const CurlLibrary* lib = *library;
  if (auto allowed = check_update_address(url); !allowed) return fail(allowed.error());
  auto curl = make_handle(lib, url, kManifestTimeoutSeconds);
  std::string body;
  lib->easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) -> size_t {
    auto* text = static_cast<std::string*>(out);
    // Checked before appending, so the body never grows past the limit; the 0 makes curl stop the
    // transfer.
    if (text->size() + size * count > kMaxManifestBytes) return 0;
    text->append(data, size * count);
    return size * count;
  });
  lib->easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  if (auto done = perform(lib, curl.get(), "Failed to fetch the update manifest"); !done) return fail(done.error());
  return body;
}

Status download_update_file(const std::string& url, const std::filesystem::path& file,
                            const std::function<void(std::optional<std::uint64_t>)>& on_start,
                            const DownloadProgress& on_progress) {
  const auto library = host::curl_library();
  if (!library) return fail(library.error());
  const CurlLibrary* lib = *library;
  // The address is checked before the file is opened, because opening truncates whatever is there.
  // After a later failure the partial file stays, and the caller removes it.
  if (auto allowed = check_update_address(url); !allowed) return allowed;
  std::unique_ptr<FILE, decltype(&std::fclose)> out(std::fopen(file.c_str(), "wbe"), &std::fclose);
  if (!out) return fail("Failed to create " + file.string());
  // The callback is a plain function pointer and can capture nothing, so all it needs travels
  // here. The pointers are borrowed and must stay valid until perform returns.
  struct Sink {
    const CurlLibrary* lib;
    CURL* curl;
    FILE* out;
    const std::function<void(std::optional<std::uint64_t>)>* on_start;
    const DownloadProgress* on_progress;
    bool started = false;
    std::optional<std::uint64_t> total;
  };
  auto curl = make_handle(lib, url, kDownloadTimeoutSeconds);
  Sink sink{lib, curl.get(), out.get(), &on_start, &on_progress};
  lib->easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* raw) -> size_t {
    auto* s = static_cast<Sink*>(raw);
    if (!s->started) {
      s->started = true;
      // curl leaves -1 here when the server announced no length, and the total then stays empty.
      curl_off_t length = -1;
      s->lib->easy_getinfo(s->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      if (length >= 0) s->total = static_cast<std::uint64_t>(length);
      if (*s->on_start) (*s->on_start)(s->total);
    }
    const size_t bytes = size * count;
    if (std::fwrite(data, 1, bytes, s->out) != bytes) return 0;
    if (*s->on_progress) (*s->on_progress)(bytes, s->total);
    return bytes;
  });
  lib->easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
  if (auto done = perform(lib, curl.get(), "Failed to download the update"); !done) return done;
  if (!sink.started && on_start) on_start(sink.total);  // an empty package
  // fwrite only fills a buffer, so a full disk may first show up here. The caller reads the file
  // next and needs all of its bytes there.
  if (std::fflush(out.get()) != 0) return fail("Failed to write " + file.string());
  return {};
}

}  // namespace tessary::commands
