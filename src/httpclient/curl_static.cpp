// Windows: libcurl (Schannel) is linked into the executable, so the table
// points at the linked functions.
#include "core/format.h"
#include "httpclient/curl_api.h"

namespace vel::httpclient::internal {

const Result<CurlApi>& Curl() {
  static const Result<CurlApi> api = []() -> Result<CurlApi> {
    // Named members, so a function added to the table cannot shift the others.
    CurlApi linked{
        .global_init = &::curl_global_init,
        .easy_init = &::curl_easy_init,
        .easy_setopt = &::curl_easy_setopt,
        .easy_perform = &::curl_easy_perform,
        .easy_getinfo = &::curl_easy_getinfo,
        .easy_cleanup = &::curl_easy_cleanup,
        .easy_reset = &::curl_easy_reset,
        .easy_strerror = &::curl_easy_strerror,
        .slist_append = &::curl_slist_append,
        .slist_free_all = &::curl_slist_free_all,
        .url = &::curl_url,
        .url_cleanup = &::curl_url_cleanup,
        .url_set = &::curl_url_set,
        .url_get = &::curl_url_get,
        .url_strerror = &::curl_url_strerror,
        .free = &::curl_free,
    };
    if (CURLcode rc = linked.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
      return Fail(Sprintf("load libcurl: curl_global_init: %s", linked.easy_strerror(rc)));
    }
    return linked;
  }();
  return api;
}

}  // namespace vel::httpclient::internal
