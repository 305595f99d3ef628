// Linux and macOS: libcurl is opened on the first request (see curl_api.h).
#include <string>

#include "core/format.h"
#include "httpclient/curl_api.h"

namespace vel::httpclient::internal {

const Result<CurlApi>& Curl() {
  static const Result<CurlApi> api = []() -> Result<CurlApi> {
    auto loaded = LoadCurl("libcurl.so.4");
    if (!loaded) return loaded;
    if (CURLcode rc = loaded->global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
      return Fail(Sprintf("load libcurl: curl_global_init: %s", loaded->easy_strerror(rc)));
    }
    return loaded;
  }();
  return api;
}

}  // namespace vel::httpclient::internal
