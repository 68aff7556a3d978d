/*
 * Loads libcurl at run time and fills a table with its functions. curl_library runs load once and
 * keeps the outcome; load opens the library, looks up the symbols, then initialises it.
 */
#include "host/curl_library.hpp"

#include <dlfcn.h>

#include <mutex>
#include <optional>
#include <string>

namespace tessary::host {
namespace {

// The name the libcurl package installs for programs (the development link is not needed).
constexpr const char* kCurlSoname = "libcurl.so.4";

// Stores the symbol in the slot, cast to the slot's own type. Only the first missing name is kept,
// so a run of lookups can be checked once at the end.
template <typename Function>
bool bind(void* library, const char* name, Function& slot, std::string& missing) {
  slot = reinterpret_cast<Function>(dlsym(library, name));
  if (slot == nullptr && missing.empty()) missing = name;
  return slot != nullptr;
}

Result<const CurlLibrary*> load() {
  // Static, because callers keep a pointer to it after load returns.
  static CurlLibrary curl;
  void* library = dlopen(kCurlSoname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    return fail(std::string("HTTP is unavailable: ") + (why != nullptr ? why : kCurlSoname));
  }
  // Kept out of the table, since it is called only here.
  decltype(&::curl_global_init) global_init = nullptr;
  std::string missing;
  bind(library, "curl_global_init", global_init, missing);
  bind(library, "curl_easy_init", curl.easy_init, missing);
  bind(library, "curl_easy_setopt", curl.easy_setopt, missing);
  bind(library, "curl_easy_perform", curl.easy_perform, missing);
  bind(library, "curl_easy_getinfo", curl.easy_getinfo, missing);
  bind(library, "curl_easy_cleanup", curl.easy_cleanup, missing);
  bind(library, "curl_easy_strerror", curl.easy_strerror, missing);
  bind(library, "curl_url", curl.url, missing);
  bind(library, "curl_url_set", curl.url_set, missing);
  bind(library, "curl_url_get", curl.url_get, missing);
  bind(library, "curl_url_cleanup", curl.url_cleanup, missing);
  bind(library, "curl_free", curl.free, missing);
  bind(library, "curl_slist_append", curl.slist_append, missing);
  bind(library, "curl_slist_free_all", curl.slist_free_all, missing);
  // Kept loaded for the rest of the run: handles and threads may still use it at exit.
  if (!missing.empty()) return fail("HTTP is unavailable: " + std::string(kCurlSoname) + " has no " + missing);
  // Comes after the check for missing symbols, as global_init could be null before it.
  if (const CURLcode code = global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return fail("HTTP is unavailable: libcurl failed to initialise (" + std::to_string(code) + ")");
  }
  return &curl;
}

}  // namespace

// Concurrent first callers wait until load has finished. A failure is remembered too: later calls
// get the same error without another attempt.
Result<const CurlLibrary*> curl_library() {
  static std::once_flag once;
  static std::optional<Result<const CurlLibrary*>> loaded;
  std::call_once(once, [] { loaded = load(); });
  return *loaded;
}

}  // namespace tessary::host
