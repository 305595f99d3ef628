/*
 * Opens the named shared library and fills a CurlApi table by resolving each libcurl entry point
 * by name; a failed open or any failed lookup becomes an error reading "load libcurl: <reason>".
 */
#include "httpclient/curl_api.h"


#include <string>

#include "core/dynlib.h"
#include "core/format.h"

namespace vel::httpclient::internal {
Result<CurlApi> LoadCurl(const char* soname) {
  auto lib = core::SharedLibrary::Open(soname);
  if (!lib) return Fail(Sprintf("load libcurl: %s", lib.error().Message()));
  CurlApi api{};
  std::string err;
  // The && chain stops at the first name that does not resolve, so err holds only that name's
  // reason and the later members keep the null of the value-initialised table.
  bool ok = lib->Resolve("curl_global_init", api.global_init, err) &&
            lib->Resolve("curl_easy_init", api.easy_init, err) &&
            lib->Resolve("curl_easy_setopt", api.easy_setopt, err) &&
            lib->Resolve("curl_easy_perform", api.easy_perform, err) &&
            lib->Resolve("curl_easy_getinfo", api.easy_getinfo, err) &&
            lib->Resolve("curl_easy_cleanup", api.easy_cleanup, err) &&
            lib->Resolve("curl_easy_reset", api.easy_reset, err) &&
            lib->Resolve("curl_easy_strerror", api.easy_strerror, err) &&
            lib->Resolve("curl_slist_append", api.slist_append, err) &&
            lib->Resolve("curl_slist_free_all", api.slist_free_all, err) &&
            lib->Resolve("curl_url", api.url, err) && lib->Resolve("curl_url_cleanup", api.url_cleanup, err) &&
            lib->Resolve("curl_url_set", api.url_set, err) && lib->Resolve("curl_url_get", api.url_get, err) &&
            lib->Resolve("curl_url_strerror", api.url_strerror, err) && lib->Resolve("curl_free", api.free, err);
  if (!ok) {
    // The partly filled table is dropped with the library, so nothing is left pointing into the
    // closed library.
    lib->Close();
    return Fail(Sprintf("load libcurl: %s", err));
  }
  return api;
}

}  // namespace vel::httpclient::internal
