// libcurl, loaded on the first HTTP exchange rather than with the program: it and the TLS
// libraries it pulls in add tens of milliseconds to every start before main() runs, and most
// starts send nothing. The calls are libcurl's own, reached through this table.
#pragma once

#include <curl/curl.h>

#include "common/result.hpp"

namespace tessary::host {

struct CurlLibrary {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_free) free;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

/** libcurl, loaded and initialised once (any thread); the loader's error text when it cannot be. */
Result<const CurlLibrary*> curl_library();

}  // namespace tessary::host
