// The HTTPS client every network call of the tool goes through: one request,
// the whole answer (or a bounded part of it), proxies and certificate files
// taken from the environment the caller gives. Code that talks to the
// platform backend sends through a Transport (httpclient/transport.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace vel::httpclient {

using Headers = std::vector<std::pair<std::string, std::string>>;
// An environment variable's value, nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// Identity codes of the errors Do returns.
inline constexpr std::string_view kErrTimeout = "httpclient.timeout";
inline constexpr std::string_view kErrAborted = "httpclient.aborted";  // the sink or stop asked to stop

struct Request {
  std::string method;  // empty means GET
  std::string url;
  Headers headers;
  std::string body;
  std::chrono::milliseconds timeout{0};  // whole transfer including the body; 0 = none
  std::chrono::milliseconds connectTimeout{30000};
  std::size_t maxBody = 0;  // 0 = unlimited
  // Receives the body in chunks instead of collecting it; returning false stops the transfer.
  std::function<bool(std::string_view)> sink;
  // With a sink: told the answer's status and the length it announces (its
  // Content-Length; nullopt without one) right before the first chunk of its
  // body reaches the sink; again for each answer whose body reaches it.
  std::function<void(int status, std::optional<std::uint64_t> length)> bodyBegins;
  // Asked several times a second while the transfer runs, also while no data
  // comes; true stops it (an error with code kErrAborted).
  std::function<bool()> stop;
  // Off by default: a 3xx answer is returned as it is. When on, at most 10
  // redirects are followed; each target must be https, or plain http to a
  // loopback host, and an https request never moves to plain http. A target
  // that fails is refused with `redirectRefusal` (its one argument the address).
  bool followRedirects = false;
  std::string_view redirectRefusal = "refusing to follow a redirect to %q: only https, or http to a loopback host, is allowed";
};

struct Response {
  int status = 0;
  Headers headers;  // of the final answer, in arrival order
  std::string body;  // empty when a sink took the body
  // More than maxBody bytes arrived: body holds the first maxBody bytes and the transfer was stopped.
  bool overLimit = false;
  std::optional<std::uint64_t> contentLength;  // as announced by the server
  std::uint64_t received = 0;  // body bytes taken in (at most maxBody + 1 with a limit)

  // First value of the header, compared without regard to case; empty when absent.
  std::string Header(std::string_view name) const;
};

// Sends the request and waits for the answer. Any HTTP status is a success;
// transport failures, a body cut short and a refused URL are errors whose text
// names the method and the address, e.g. `Get "https://host/x": <reason>`.
// Proxies and certificate files come from env. Safe to call from several
// threads at once.
Result<Response> Do(const Request& request, const EnvLookup& env);

// Connections kept open between requests (HTTP keep-alive), so that the
// requests of one client to the same host share one instead of connecting
// each time. Every request still gets all the rules of Do (proxies and
// certificate files from the environment, loopback never proxied, the
// connect limit, the body limit). Only requests that may be repeated (GET,
// HEAD, OPTIONS, TRACE) reuse a kept connection; any other opens one of its
// own, so that its answer lost on the way is an error and the change is never
// sent a second time. Safe to share between threads: a request
// takes a transfer handle of its own (each with its connections) and gives
// it back when done.
class Connections {
 public:
  Connections();
  ~Connections();
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  struct Idle;

 private:
  friend Result<Response> Do(const Request& request, Connections& reuse, const EnvLookup& env);
  std::unique_ptr<Idle> idle_;
};

// Do, over the connections kept in reuse.
Result<Response> Do(const Request& request, Connections& reuse, const EnvLookup& env);

// The parts of an absolute http(s) address, as the transfer itself reads them.
struct URL {
  std::string scheme;  // lower case
  std::string host;    // IPv6 literals keep their brackets
  std::string port;    // empty when the address gives none
  std::string path;    // at least "/"
  std::string query;   // without "?"
  std::string fragment;

  // The port the connection goes to: the explicit one or the scheme's default.
  int EffectivePort() const;
};

// An address without a scheme fails with a text that says how to write it.
Result<URL> ParseURL(std::string_view url);

// localhost, 127.0.0.0/8 and ::1 (with or without brackets).
bool IsLoopbackHost(std::string_view host);
bool IsLoopbackURL(std::string_view url);

// The address as shown in messages: a password in it replaced by "xxxxx".
std::string RedactURL(std::string_view url);
// A request as the error texts name it: `Get "<redacted address>"`.
std::string DescribeRequest(std::string_view method, std::string_view url);

// https, or plain http only to a loopback host; otherwise an error made from
// `refusal` with the (redacted) address as its one argument.
Result<void> RequireSecureURL(std::string_view url,
                              std::string_view refusal = "refusing to send credentials over plain http to %q");

// Query escaping: unreserved bytes stay, space becomes "+", the rest %XX.
std::string QueryEscape(std::string_view s);
// name=value pairs joined by "&" in the order given, both sides escaped.
std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& params);
// Query unescaping: "+" becomes space, %XX its byte; a bad escape is
// "invalid URL escape %q".
Result<std::string> QueryUnescape(std::string_view s);
// The name=value pairs of a query in order, both sides unescaped; empty pairs skipped.
Result<std::vector<std::pair<std::string, std::string>>> ParseQuery(std::string_view query);

}  // namespace vel::httpclient
