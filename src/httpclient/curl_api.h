// libcurl is opened on the first request rather than linked: it drags in some
// thirty libraries whose loading would cost every start of the tool, also the
// many that never touch the network. <curl/curl.h> supplies types only.
#pragma once

#include <curl/curl.h>

#include "core/error.h"

namespace vel::httpclient::internal {

// The exact C prototypes, variadic setopt/getinfo included; the table's
// members bypass curl's type-checking macros, so pass long, curl_off_t and
// pointers exactly as the option asks.
struct CurlApi {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_strerror) url_strerror;
  decltype(&::curl_free) free;
};

// The process-wide table: loaded and curl_global_init run on the first call,
// before the first handle of any thread; later calls get the same answer.
// The error reads "load libcurl: <reason>".
const Result<CurlApi>& Curl();

// Opens `soname` and resolves the table from it, without global set-up.
// The library stays loaded.
Result<CurlApi> LoadCurl(const char* soname);

}  // namespace vel::httpclient::internal
