#include "httpclient/httpclient.h"

#include <curl/curl.h>

#include <memory>

#include "core/context.h"
#include "core/format.h"
#include "core/strings.h"
#include "httpclient/curl_api.h"
#include "httpclient/proxy.h"

namespace vel::httpclient {

namespace {

using internal::CurlApi;

// Loopback traffic never goes through a proxy, whatever the environment says.
constexpr const char* kNeverProxied = "localhost,127.0.0.0/8,::1";

bool IsTokenChar(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// A header value may not smuggle in further header lines.
bool IsValidValue(std::string_view s) {
  for (unsigned char c : s) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

// The operation word of the error texts: "Get", "Post", ...
std::string Op(std::string_view method) {
  std::string op(method);
  for (std::size_t i = 1; i < op.size(); ++i) {
    if (op[i] >= 'A' && op[i] <= 'Z') op[i] = static_cast<char>(op[i] - 'A' + 'a');
  }
  return op;
}

// The address as shown in messages, with a password replaced.
std::string Redacted(const CurlApi& c, const std::string& url) {
  CURLU* u = c.url();
  if (u == nullptr) return url;
  std::string out = url;
  char* pw = nullptr;
  if (c.url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) == CURLUE_OK &&
      c.url_get(u, CURLUPART_PASSWORD, &pw, 0) == CURLUE_OK) {
    c.free(pw);
    char* full = nullptr;
    if (c.url_set(u, CURLUPART_PASSWORD, "xxxxx", 0) == CURLUE_OK &&
        c.url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) {
      out = full;
      c.free(full);
    }
  }
  c.url_cleanup(u);
  return out;
}

std::string OneLine(std::string s) {
  for (char& c : s) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

struct Transfer {
  const Request* request;
  Response* response;
  bool limitHit = false;
  bool sinkStopped = false;
  bool stopped = false;  // by request.stop
};

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->request->stop()) return 0;
  t->stopped = true;
  return 1;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * count;
  std::size_t take = len;
  const std::size_t max = t->request->maxBody;
  if (max > 0) {
    // Take at most one byte past the limit: that byte proves the body is too long.
    const std::uint64_t room = max + 1 - t->response->received;
    if (len >= room) {
      take = static_cast<std::size_t>(room);
      t->limitHit = true;
    }
  }
  t->response->received += take;
  const std::size_t keep = t->limitHit ? take - 1 : take;
  if (keep > 0) {
    std::string_view chunk(data, keep);
    if (t->request->sink) {
      if (!t->request->sink(chunk)) {
        t->sinkStopped = true;
        return 0;
      }
    } else {
      t->response->body.append(chunk);
    }
  }
  return t->limitHit ? 0 : len;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* headers = static_cast<Headers*>(user);
  const std::size_t len = size * count;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    headers->clear();  // a new answer begins (interim 1xx or a followed redirect)
  } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    if (!headers->empty()) {
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      headers->back().second += ' ';
      headers->back().second += line;
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    headers->emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return len;
}

// Only ever holding handles made after the library loaded.
struct EasyDeleter {
  void operator()(CURL* h) const { internal::Curl()->easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { internal::Curl()->slist_free_all(l); }
};

}  // namespace

std::string Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (core::EqualFoldASCII(k, name)) return v;
  }
  return {};
}

Result<Response> Do(const Request& request) {
  const auto& curl = internal::Curl();
  if (!curl) return Fail(curl.error());
  const CurlApi& c = *curl;
  const std::string method = request.method.empty() ? "GET" : request.method;
  if (!IsToken(method)) return Fail(Sprintf("net/http: invalid method %q", method));
  const std::string op = Op(method);
  const std::string shown = Redacted(c, request.url);
  auto fail = [&](std::string_view reason) { return Fail(Sprintf("%s %q: %s", op, shown, reason)); };

  auto url = ParseURL(request.url);
  if (!url) return fail(url.error().Message());
  if (url->scheme != "http" && url->scheme != "https") {
    return fail(Sprintf("unsupported protocol scheme %q", url->scheme));
  }

  std::unique_ptr<curl_slist, ListDeleter> headerList;
  auto addHeader = [&](const std::string& line) {
    curl_slist* next = c.slist_append(headerList.get(), line.c_str());
    if (next != nullptr) {
      (void)headerList.release();
      headerList.reset(next);
    }
  };
  bool hasContentType = false, hasAccept = false;
  for (const auto& [name, value] : request.headers) {
    if (!IsToken(name)) return fail(Sprintf("net/http: invalid header field name %q", name));
    if (!IsValidValue(value)) return fail(Sprintf("net/http: invalid header field value for %q", name));
    hasContentType = hasContentType || core::EqualFoldASCII(name, "Content-Type");
    hasAccept = hasAccept || core::EqualFoldASCII(name, "Accept");
    // curl drops a header written "Name:"; "Name;" sends it with an empty value.
    addHeader(value.empty() ? name + ";" : name + ": " + value);
  }
  // Only the caller's headers: no defaults added by curl.
  if (!hasContentType) addHeader("Content-Type:");
  if (!hasAccept) addHeader("Accept:");
  addHeader("Expect:");

  std::unique_ptr<CURL, EasyDeleter> easy(c.easy_init());
  if (!easy) return fail("cannot create a transfer handle");
  CURL* h = easy.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  Response response;
  Transfer transfer{&request, &response};

  const core::Context& ctx = core::Current();
  const std::string proxy = ProxyFor(*url, [&ctx](std::string_view name) { return ctx.LookupEnv(name); });
  const std::string caFile = ctx.Getenv("SSL_CERT_FILE");
  const std::string caDir = ctx.Getenv("SSL_CERT_DIR");

  // A library without an option (an older libcurl) must not quietly drop a
  // protocol or redirect restriction: any refused option stops the request.
  CURLcode optionError = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    CURLcode rc = c.easy_setopt(h, option, value);
    if (rc != CURLE_OK && optionError == CURLE_OK) optionError = rc;
  };

  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_NOSIGNAL, 1L);  // threads: no SIGALRM for timeouts
  set(CURLOPT_ERRORBUFFER, errbuf);
  // An empty proxy string also stops curl from reading the process environment itself.
  set(CURLOPT_PROXY, proxy.c_str());
  set(CURLOPT_NOPROXY, kNeverProxied);
  if (!caFile.empty()) set(CURLOPT_CAINFO, caFile.c_str());
  if (!caDir.empty()) set(CURLOPT_CAPATH, caDir.c_str());
  if (request.timeout.count() > 0) set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  if (request.connectTimeout.count() > 0) {
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
  }
  if (request.followRedirects) {
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_REDIR_PROTOCOLS_STR, url->scheme == "https" ? "https" : "http,https");
  }

  const bool sendsBody = !request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
  if (method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    set(CURLOPT_POST, 1L);
  } else if (method != "GET" || sendsBody) {
    set(CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (sendsBody) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set(CURLOPT_POSTFIELDS, request.body.data());
  }
  set(CURLOPT_HTTPHEADER, headerList.get());
  set(CURLOPT_WRITEFUNCTION, &OnBody);
  set(CURLOPT_WRITEDATA, &transfer);
  if (request.stop) {
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &OnProgress);
    set(CURLOPT_XFERINFODATA, &transfer);
  }
  set(CURLOPT_HEADERFUNCTION, &OnHeader);
  set(CURLOPT_HEADERDATA, &response.headers);

  if (optionError != CURLE_OK) return fail(c.easy_strerror(optionError));

  CURLcode rc = c.easy_perform(h);
  if (rc == CURLE_WRITE_ERROR && transfer.limitHit) {
    response.overLimit = true;
  } else if (rc == CURLE_ABORTED_BY_CALLBACK && transfer.stopped) {
    Error e(Sprintf("%s %q: transfer stopped", op, shown));
    return Fail(e.WithCode(std::string(kErrAborted)));
  } else if (rc == CURLE_WRITE_ERROR && transfer.sinkStopped) {
    Error e(Sprintf("%s %q: transfer stopped by the receiver", op, shown));
    return Fail(e.WithCode(std::string(kErrAborted)));
  } else if (rc != CURLE_OK) {
    std::string reason = OneLine(errbuf[0] != '\0' ? std::string(errbuf) : std::string(c.easy_strerror(rc)));
    Error e(Sprintf("%s %q: %s", op, shown, reason));
    if (rc == CURLE_OPERATION_TIMEDOUT) e.WithCode(std::string(kErrTimeout));
    return Fail(e);
  }

  long status = 0;
  c.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  curl_off_t length = -1;
  if (c.easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
    response.contentLength = static_cast<std::uint64_t>(length);
  }
  return response;
}

}  // namespace vel::httpclient
