#include "httpclient/curl_api.h"

#include <dlfcn.h>

#include <string>

#include "core/format.h"

namespace vel::httpclient::internal {
namespace {

std::string LastDlError() {
  const char* e = dlerror();
  return e != nullptr ? e : "unknown error";
}

template <typename Fn>
bool Resolve(void* lib, const char* name, Fn& out, std::string& err) {
  dlerror();
  void* sym = dlsym(lib, name);
  if (sym == nullptr) {
    err = LastDlError();
    return false;
  }
  out = reinterpret_cast<Fn>(sym);
  return true;
}

}  // namespace

Result<CurlApi> LoadCurl(const char* soname) {
  void* lib = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return Fail(Sprintf("load libcurl: %s", LastDlError()));
  CurlApi api{};
  std::string err;
  bool ok = Resolve(lib, "curl_global_init", api.global_init, err) &&
            Resolve(lib, "curl_easy_init", api.easy_init, err) &&
            Resolve(lib, "curl_easy_setopt", api.easy_setopt, err) &&
            Resolve(lib, "curl_easy_perform", api.easy_perform, err) &&
            Resolve(lib, "curl_easy_getinfo", api.easy_getinfo, err) &&
            Resolve(lib, "curl_easy_cleanup", api.easy_cleanup, err) &&
            Resolve(lib, "curl_easy_strerror", api.easy_strerror, err) &&
            Resolve(lib, "curl_slist_append", api.slist_append, err) &&
            Resolve(lib, "curl_slist_free_all", api.slist_free_all, err) &&
            Resolve(lib, "curl_url", api.url, err) && Resolve(lib, "curl_url_cleanup", api.url_cleanup, err) &&
            Resolve(lib, "curl_url_set", api.url_set, err) && Resolve(lib, "curl_url_get", api.url_get, err) &&
            Resolve(lib, "curl_url_strerror", api.url_strerror, err) && Resolve(lib, "curl_free", api.free, err);
  if (!ok) {
    dlclose(lib);
    return Fail(Sprintf("load libcurl: %s", err));
  }
  return api;
}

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
