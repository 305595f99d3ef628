#include "httpclient/httpclient.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/format.h"
#include "core/memory.h"
#include "core/strings.h"
#include "httpclient/curl_api.h"
#include "httpclient/failure.h"
#include "httpclient/proxy.h"
#include "platform/platform.h"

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

std::string OneLine(std::string s) {
  for (char& c : s) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Methods whose request may go out twice: libcurl sends a request again,
// unasked, when a kept connection turns out closed after it was written, even
// when the server had read it whole and acted on it.
bool IsSafeToRepeat(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE";
}

}  // namespace

std::string DescribeRequest(std::string_view method, std::string_view url) {
  return Sprintf("%s %q", Op(method.empty() ? "GET" : method), RedactURL(url));
}

namespace {

bool IsRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

struct Transfer {
  const Request* request;
  Response* response;
  bool limitHit = false;
  bool sinkStopped = false;
  bool stopped = false;  // by request.stop
  bool bodyBegun = false;  // the sink has been told the answer's length
  int status = 0;        // of the answer being read
  bool location = false;  // it names a Location
  std::uint64_t announced = 0;  // its Content-Length, when it gives one
  // A redirect that will be followed: its body is not the caller's.
  bool Skipping() const { return request->followRedirects && location && IsRedirect(status); }
};

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->request->stop()) return 0;
  t->stopped = true;
  return 1;
}

// Answers from this size on get their room at once; a Content-Length larger
// than the largest room is believed only that far (beyond, the body grows).
constexpr std::uint64_t kLargeBody = std::uint64_t{1} << 20;
constexpr std::uint64_t kLargestRoom = std::uint64_t{256} << 20;

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * count;
  if (t->Skipping()) return len;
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
    std::string& body = t->response->body;
    if (!t->request->sink && body.empty() && t->announced >= kLargeBody) {
      // A large answer: its room made at once (growing it step by step
      // copies it and writes fresh memory again each time), on large pages.
      std::uint64_t room = std::min<std::uint64_t>(t->announced, kLargestRoom);
      if (max > 0) room = std::min<std::uint64_t>(room, max);
      body.reserve(static_cast<std::size_t>(room));
      core::AdviseLargePages(body.data(), body.capacity());
    }
    if (t->request->sink) {
      if (!t->bodyBegun) {
        t->bodyBegun = true;
        if (t->request->bodyBegins) {
          t->request->bodyBegins(t->status,
                                 t->announced > 0 ? std::optional<std::uint64_t>(t->announced) : std::nullopt);
        }
      }
      if (!t->request->sink(chunk)) {
        t->sinkStopped = true;
        return 0;
      }
    } else {
      body.append(chunk);
    }
  }
  return t->limitHit ? 0 : len;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  Headers* headers = &t->response->headers;
  const std::size_t len = size * count;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    headers->clear();  // a new answer begins (an interim 1xx)
    auto space = line.find(' ');
    t->status = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    t->location = false;
    t->announced = 0;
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
    if (core::EqualFoldASCII(line.substr(0, colon), "Location")) t->location = true;
    if (core::EqualFoldASCII(line.substr(0, colon), "Content-Length")) {
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      t->announced = ec == std::errc() && end == value.data() + value.size() ? n : 0;
    }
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

namespace {

// One exchange (with the redirects it follows) on a handle whose options are
// all unset: the request checked, the options that hold for every round set,
// then one round per address until an answer is not a redirect to follow.
class Exchange {
 public:
  Exchange(const CurlApi& c, const Request& request, CURL* h, const EnvLookup& env)
      : c_(c), request_(request), h_(h), env_(env), transfer_{&request, &response_} {}

  Result<Response> Run() {
    if (auto ok = checkTarget(); !ok) return std::unexpected(ok.error());
    if (auto ok = buildHeaders(); !ok) return std::unexpected(ok.error());
    if (h_ == nullptr) return fail("cannot create a transfer handle");
    setFixedOptions();
    sendsBody_ = !request_.body.empty() || method_ == "POST" || method_ == "PUT" || method_ == "PATCH";
    start_ = std::chrono::steady_clock::now();
    for (int redirects = 0;; ++redirects) {
      if (auto ok = setRoundOptions(); !ok) return std::unexpected(ok.error());
      if (auto ok = perform(); !ok) return std::unexpected(ok.error());
      auto next = redirectTarget();
      if (!next) return std::move(response_);
      if (redirects == 10) return fail("stopped after 10 redirects");
      if (auto ok = moveTo(std::move(*next)); !ok) return std::unexpected(ok.error());
    }
  }

 private:
  std::unexpected<Error> fail(std::string_view reason) const {
    return Fail(Sprintf("%s %q: %s", op_, shown_, reason));
  }

  // A method that is a token, and an absolute http(s) address.
  Result<void> checkTarget() {
    method_ = request_.method.empty() ? "GET" : request_.method;
    if (!IsToken(method_)) return Fail(Sprintf("invalid method %q", method_));
    op_ = Op(method_);
    current_ = request_.url;
    shown_ = RedactURL(current_);
    auto url = ParseURL(current_);
    if (!url) return fail(url.error().Message());
    if (url->scheme != "http" && url->scheme != "https") {
      return fail(Sprintf("unsupported protocol scheme %q", url->scheme));
    }
    startedSecure_ = url->scheme == "https";
    url_ = std::move(*url);
    return {};
  }

  void addHeader(const std::string& line) {
    curl_slist* next = c_.slist_append(headerList_.get(), line.c_str());
    if (next != nullptr) {
      (void)headerList_.release();
      headerList_.reset(next);
    }
  }

  // Only the caller's headers, each checked: no defaults added by curl.
  Result<void> buildHeaders() {
    bool hasContentType = false, hasAccept = false;
    for (const auto& [name, value] : request_.headers) {
      if (!IsToken(name)) return fail(Sprintf("invalid header field name %q", name));
      if (!IsValidValue(value)) return fail(Sprintf("invalid header field value for %q", name));
      hasContentType = hasContentType || core::EqualFoldASCII(name, "Content-Type");
      hasAccept = hasAccept || core::EqualFoldASCII(name, "Accept");
      // curl drops a header written "Name:"; "Name;" sends it with an empty value.
      addHeader(value.empty() ? name + ";" : name + ": " + value);
    }
    if (!hasContentType) addHeader("Content-Type:");
    if (!hasAccept) addHeader("Accept:");
    addHeader("Expect:");
    return {};
  }

  // A library without an option (an older libcurl) must not quietly drop a
  // protocol or redirect restriction: any refused option stops the request.
  template <class V>
  void set(CURLoption option, V value) {
    CURLcode rc = c_.easy_setopt(h_, option, value);
    if (rc != CURLE_OK && optionError_ == CURLE_OK) optionError_ = rc;
  }

  void setFixedOptions() {
    // Windows verifies against its own certificate store (Schannel, which has no folder
    // of certificates either); the variables name the files of OpenSSL systems.
    if (!platform::IsWindows()) {
      caFile_ = env_("SSL_CERT_FILE").value_or("");
      caDir_ = env_("SSL_CERT_DIR").value_or("");
    }
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_PATH_AS_IS, 1L);
    set(CURLOPT_NOSIGNAL, 1L);  // threads: no SIGALRM for timeouts
    // Large answers in fewer reads and body callbacks than the 16 KiB default.
    set(CURLOPT_BUFFERSIZE, 128L * 1024);
    set(CURLOPT_ERRORBUFFER, errbuf_);
    set(CURLOPT_NOPROXY, kNeverProxied);
    if (!caFile_.empty()) set(CURLOPT_CAINFO, caFile_.c_str());
    if (!caDir_.empty()) set(CURLOPT_CAPATH, caDir_.c_str());
    if (request_.connectTimeout.count() > 0) {
      set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request_.connectTimeout.count()));
    }
    // Redirects are followed here, not by curl, so that every target passes the
    // rule of the first address before anything is sent to it.
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_HTTPHEADER, headerList_.get());
    set(CURLOPT_WRITEFUNCTION, &OnBody);
    set(CURLOPT_WRITEDATA, &transfer_);
    if (request_.stop) {
      set(CURLOPT_NOPROGRESS, 0L);
      set(CURLOPT_XFERINFOFUNCTION, &OnProgress);
      set(CURLOPT_XFERINFODATA, &transfer_);
    }
    set(CURLOPT_HEADERFUNCTION, &OnHeader);
    set(CURLOPT_HEADERDATA, &transfer_);
  }

  // The address, its proxy, the time left and the method of this round.
  Result<void> setRoundOptions() {
    // An empty proxy string also stops curl from reading the process environment itself.
    proxy_ = ProxyFor(url_, env_);
    set(CURLOPT_URL, current_.c_str());
    set(CURLOPT_PROXY, proxy_.c_str());
    if (request_.timeout.count() > 0) {
      // One limit for the whole exchange, redirects included.
      auto left = request_.timeout - std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start_);
      if (left.count() <= 0) {
        Error e(Sprintf("%s %q: timeout exceeded", op_, shown_));
        return Fail(e.WithCode(std::string(kErrTimeout)));
      }
      set(CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }
    if (method_ == "HEAD") {
      set(CURLOPT_NOBODY, 1L);
    } else if (method_ == "POST" && sendsBody_) {
      set(CURLOPT_POST, 1L);
    } else if (method_ != "GET" || sendsBody_) {
      set(CURLOPT_CUSTOMREQUEST, method_.c_str());
    } else {
      set(CURLOPT_HTTPGET, 1L);
      set(CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
    }
    // Any other method goes on a connection of its own: libcurl resends only
    // on a reused one, so a lost answer is an error, never a second change.
    // The new connection is kept afterwards for the requests that may repeat.
    set(CURLOPT_FRESH_CONNECT, IsSafeToRepeat(method_) ? 0L : 1L);
    if (sendsBody_) {
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
      set(CURLOPT_POSTFIELDS, request_.body.data());
    }
    if (optionError_ != CURLE_OK) return fail(c_.easy_strerror(optionError_));
    return {};
  }

  // Sends this round and reads its answer into response_; curl's failures as errors.
  Result<void> perform() {
    errbuf_[0] = '\0';
    CURLcode rc = c_.easy_perform(h_);
    if (rc == CURLE_WRITE_ERROR && transfer_.limitHit) {
      response_.overLimit = true;
    } else if (rc == CURLE_ABORTED_BY_CALLBACK && transfer_.stopped) {
      Error e(Sprintf("%s %q: transfer stopped", op_, shown_));
      return Fail(e.WithCode(std::string(kErrAborted)));
    } else if (rc == CURLE_WRITE_ERROR && transfer_.sinkStopped) {
      Error e(Sprintf("%s %q: transfer stopped by the receiver", op_, shown_));
      return Fail(e.WithCode(std::string(kErrAborted)));
    } else if (rc != CURLE_OK) {
      long osErrno = 0;
      if (c_.easy_getinfo(h_, CURLINFO_OS_ERRNO, &osErrno) != CURLE_OK) osErrno = 0;
      const std::string reason = internal::FailureReason(
          rc, osErrno, OneLine(errbuf_[0] != '\0' ? std::string(errbuf_) : std::string(c_.easy_strerror(rc))),
          {proxy_.empty() ? std::string() : RedactURL(proxy_), url_.host, url_.EffectivePort()});
      Error e(Sprintf("%s %q: %s", op_, shown_, reason));
      if (rc == CURLE_OPERATION_TIMEDOUT) e.WithCode(std::string(kErrTimeout));
      return Fail(e);
    }
    long status = 0;
    c_.easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &status);
    response_.status = static_cast<int>(status);
    curl_off_t length = -1;
    if (c_.easy_getinfo(h_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
      response_.contentLength = static_cast<std::uint64_t>(length);
    }
    return {};
  }

  // The Location of a redirect the request follows; nothing when the answer is final.
  std::optional<std::string> redirectTarget() const {
    char* location = nullptr;
    if (!request_.followRedirects || !IsRedirect(response_.status) ||
        c_.easy_getinfo(h_, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || location == nullptr || *location == '\0') {
      return std::nullopt;
    }
    return std::string(location);
  }

  // The next round goes to next, which passes the rule of the first address:
  // https, or plain http to a loopback host; and an https exchange never
  // moves to plain http.
  Result<void> moveTo(std::string next) {
    auto target = ParseURL(next);
    current_ = std::move(next);
    shown_ = RedactURL(current_);
    if (!target) return fail(target.error().Message());
    if (target->scheme != "http" && target->scheme != "https") {
      return fail(Sprintf("unsupported protocol scheme %q", target->scheme));
    }
    if (target->scheme == "http" && (startedSecure_ || !IsLoopbackHost(target->host))) {
      return fail(Sprintf(request_.redirectRefusal, shown_));
    }
    url_ = std::move(*target);
    // As browsers do: a 303, and a 301 or 302 after a POST, continue as a GET without body.
    if ((response_.status == 303 && method_ != "HEAD") ||
        ((response_.status == 301 || response_.status == 302) && method_ == "POST")) {
      method_ = "GET";
      op_ = Op(method_);
      sendsBody_ = false;
      set(CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    }
    response_ = Response{};
    transfer_.limitHit = transfer_.sinkStopped = transfer_.bodyBegun = false;
    return {};
  }

  const CurlApi& c_;
  const Request& request_;
  CURL* h_;
  const EnvLookup& env_;
  std::string method_, op_;
  std::string current_;  // the address of this round (a redirect moves it)
  std::string shown_;
  URL url_;
  bool startedSecure_ = false;
  bool sendsBody_ = false;
  std::unique_ptr<curl_slist, ListDeleter> headerList_;
  std::string caFile_, caDir_, proxy_;
  char errbuf_[CURL_ERROR_SIZE] = {0};
  CURLcode optionError_ = CURLE_OK;
  std::chrono::steady_clock::time_point start_;
  Response response_;
  Transfer transfer_;
};

}  // namespace

Result<Response> Do(const Request& request, const EnvLookup& env) {
  const auto& curl = internal::Curl();
  if (!curl) return Fail(curl.error());
  std::unique_ptr<CURL, EasyDeleter> easy(curl->easy_init());
  return Exchange(*curl, request, easy.get(), env).Run();
}

struct Connections::Idle {
  // A few handles are enough: one per request running at the same time.
  static constexpr std::size_t kKept = 8;
  std::mutex mu;
  std::vector<CURL*> handles;
};

Connections::Connections() : idle_(std::make_unique<Idle>()) {}

Connections::~Connections() {
  for (CURL* h : idle_->handles) internal::Curl()->easy_cleanup(h);
}

Result<Response> Do(const Request& request, Connections& reuse, const EnvLookup& env) {
  const auto& curl = internal::Curl();
  if (!curl) return Fail(curl.error());
  const CurlApi& c = *curl;
  std::unique_ptr<CURL, EasyDeleter> easy;
  {
    std::lock_guard lock(reuse.idle_->mu);
    if (!reuse.idle_->handles.empty()) {
      easy.reset(reuse.idle_->handles.back());
      reuse.idle_->handles.pop_back();
    }
  }
  if (!easy) easy.reset(c.easy_init());
  auto response = Exchange(c, request, easy.get(), env).Run();
  if (easy) {
    // Back with every option unset (nothing points at this request's data any
    // more); its open connections, name cache and TLS sessions stay.
    c.easy_reset(easy.get());
    std::lock_guard lock(reuse.idle_->mu);
    if (reuse.idle_->handles.size() < Connections::Idle::kKept) reuse.idle_->handles.push_back(easy.release());
  }
  return response;
}

}  // namespace vel::httpclient
