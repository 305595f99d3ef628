/*
 * Serves requests in memory through an httpclient::Transport. The transport logs each request as a
 * loopback server would, answers it from the shared Routes, and shapes the reply into what the
 * client would receive. HttpStub and the transport share State, so a transport still held by the
 * code under test keeps the routes alive after the stub is destroyed. The stub's destructor
 * reports what the routes left unused, and requests to any address other than the stub's origin
 * are refused.
 */
#include "support/http_stub.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/format.h"
#include "core/strings.h"

namespace vel::support {

struct HttpStub::State {
  // Port 9 on loopback, where nothing is expected to listen; the transport only compares request
  // URLs against this prefix.
  std::string origin = "http://127.0.0.1:9";
  Routes routes{"http stub"};
};

namespace {

// The request as a server would log it; false when it is not for origin.
bool Logged(const httpclient::Request& request, const std::string& origin, LoggedRequest& r) {
  r.method = request.method.empty() ? "GET" : request.method;
  r.headers = request.headers;
  r.body = request.body;
  r.connection = "stub";
  std::string_view url = request.url;
  // The fragment is dropped, since it never goes over the wire.
  url = url.substr(0, std::min(url.size(), url.find('#')));
  const bool ours = url.starts_with(origin) &&
                    (url.size() == origin.size() || url[origin.size()] == '/' || url[origin.size()] == '?');
  r.target = std::string(ours ? url.substr(origin.size()) : url);
  if (ours && !r.target.starts_with('/')) r.target.insert(0, "/");
  SplitTarget(r);
  return ours;
}

// What the client would have read: the body whole, to a sink, or cut at maxBody.
Result<httpclient::Response> Delivered(const httpclient::Request& request, Reply reply) {
  if (reply.drop) {
    return Fail(Sprintf("%s %q: the connection closed without an answer", request.method.empty() ? "GET" : request.method,
                        request.url));
  }
  httpclient::Response response;
  response.status = reply.status;
  bool typed = false;
  // Header names compare case-insensitively; JSON is added as the type only when the reply names
  // none, and it goes before the reply's own headers.
  for (const auto& [k, v] : reply.headers) typed = typed || core::EqualFoldASCII(k, "Content-Type");
  if (!typed) response.headers.emplace_back("Content-Type", "application/json");
  for (auto& header : reply.headers) response.headers.push_back(std::move(header));
  response.contentLength = reply.body.size();
  std::string body = std::move(reply.body);
  if (request.maxBody > 0 && body.size() > request.maxBody) {
    body.resize(request.maxBody);
    response.overLimit = true;
  }
  // One extra byte counts toward received when the body was cut. For example, a 10-byte reply with
  // maxBody 4 reports received 5 and overLimit.
  response.received = body.size() + (response.overLimit ? 1 : 0);
  if (request.sink) {
    // An empty body never calls bodyBegins or the sink; a sink that returns false ends the
    // transfer with the kErrAborted code.
    if (!body.empty() && request.bodyBegins) request.bodyBegins(response.status, response.contentLength);
    if (!body.empty() && !request.sink(body)) {
      Error e(Sprintf("%s %q: transfer stopped by the receiver", request.method.empty() ? "GET" : request.method,
                      request.url));
      return Fail(e.WithCode(std::string(httpclient::kErrAborted)));
    }
  } else {
    response.body = std::move(body);
  }
  return response;
}

class StubTransport final : public httpclient::Transport {
 public:
  explicit StubTransport(std::shared_ptr<HttpStub::State> state) : state_(std::move(state)) {}

  Result<httpclient::Response> Do(const httpclient::Request& request) const override;

 private:
  std::shared_ptr<HttpStub::State> state_;
};

}  // namespace

Result<httpclient::Response> StubTransport::Do(const httpclient::Request& request) const {
  LoggedRequest r;
  if (!Logged(request, state_->origin, r)) {
    // The routes are told of the refusal before the client sees a connection error.
    state_->routes.Refuse(r, "not the stub's address");
    return Fail(Sprintf("%s %q: connection refused", r.method, request.url));
  }
  return Delivered(request, state_->routes.Answer(r));
}

HttpStub::HttpStub()
    : state_(std::make_shared<State>()), transport_(std::make_shared<StubTransport>(state_)) {}

HttpStub::~HttpStub() { state_->routes.Report(true); }

std::string HttpStub::URL() const { return state_->origin; }

std::shared_ptr<const httpclient::Transport> HttpStub::Transport() const { return transport_; }

void HttpStub::Script(std::string method, std::string path, int status, std::string body, Headers headers) {
  state_->routes.Script(std::move(method), std::move(path), status, std::move(body), std::move(headers));
}

void HttpStub::On(std::string method, std::string path, Handler handler) {
  state_->routes.On(std::move(method), std::move(path), std::move(handler));
}

void HttpStub::Always(std::string method, std::string path, int status, std::string body, Headers headers) {
  state_->routes.Always(std::move(method), std::move(path), status, std::move(body), std::move(headers));
}

std::vector<LoggedRequest> HttpStub::Requests() const { return state_->routes.Requests(); }

bool HttpStub::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  return state_->routes.WaitForRequests(n, timeout);
}

std::shared_ptr<const httpclient::Transport> RealTransport() {
  return std::make_shared<httpclient::CurlTransport>(
      [](std::string_view) -> std::optional<std::string> { return std::nullopt; });
}

}  // namespace vel::support
