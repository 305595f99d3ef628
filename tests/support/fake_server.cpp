#include "support/fake_server.h"

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <optional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/strings.h"

namespace vel::support {
namespace {

// httplib reports the peer addresses as pseudo headers; they were not sent.
bool IsPseudoHeader(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

}  // namespace

std::string LoggedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (core::EqualFoldASCII(k, name)) return v;
  }
  return {};
}

struct FakeServer::State {
  // Nested, not in the unnamed namespace: a member of a class with linkage
  // needs a type with linkage.
  struct Route {
    std::deque<Reply> queue;
    Handler handler;
  };

  httplib::Server server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mu;
  mutable std::condition_variable arrived;
  std::map<std::pair<std::string, std::string>, Route> routes;
  std::vector<LoggedRequest> log;

  void Serve(const httplib::Request& req, httplib::Response& res) {
    LoggedRequest r;
    r.method = req.method;
    r.target = req.target;
    auto q = r.target.find('?');
    r.path = r.target.substr(0, q);
    if (q != std::string::npos) r.query = r.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) {
      if (!IsPseudoHeader(k)) r.headers.emplace_back(k, v);
    }
    r.connection = req.remote_addr + ":" + std::to_string(req.remote_port);
    r.body = req.body;

    Handler handler;
    Reply reply{404, R"({"error":"not scripted"})", {}};
    {
      std::lock_guard<std::mutex> lock(mu);
      log.push_back(r);
      arrived.notify_all();
      Route* route = nullptr;
      for (const std::string& key : {r.target, r.path}) {
        for (const std::string& m : {r.method, std::string("*")}) {
          auto it = routes.find({m, key});
          if (route == nullptr && it != routes.end()) route = &it->second;
        }
      }
      if (route != nullptr && route->handler) {
        handler = route->handler;
      } else if (route != nullptr && !route->queue.empty()) {
        reply = route->queue.front();
        if (route->queue.size() > 1) route->queue.pop_front();
      }
    }
    if (handler) reply = handler(r);

    res.status = reply.status;
    std::string contentType = "application/json";
    for (const auto& [k, v] : reply.headers) {
      if (core::EqualFoldASCII(k, "Content-Type")) {
        contentType = v;
      } else {
        res.set_header(k, v);
      }
    }
    res.set_content(reply.body, contentType);
  }
};

FakeServer::FakeServer() : state_(std::make_unique<State>()) {
  State* s = state_.get();
  s->server.set_keep_alive_timeout(1);
  // Answers go out at once: on a kept connection a delayed acknowledgement
  // would otherwise hold every answer back by some 40 ms.
  s->server.set_tcp_nodelay(true);
  // Any number of requests over one connection, as a backend allows.
  s->server.set_keep_alive_max_count(1000000);
  auto serve = [s](const httplib::Request& req, httplib::Response& res) { s->Serve(req, res); };
  s->server.Get(".*", serve);
  s->server.Post(".*", serve);
  s->server.Put(".*", serve);
  s->server.Patch(".*", serve);
  s->server.Delete(".*", serve);
  s->server.Options(".*", serve);
  s->port = s->server.bind_to_any_port("127.0.0.1");
  if (s->port <= 0) throw std::runtime_error("fake server: cannot bind 127.0.0.1");
  s->thread = std::thread([s] { s->server.listen_after_bind(); });
  // A stop() issued before the accept loop runs would be lost.
  for (int i = 0; i < 5000 && !s->server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServer::~FakeServer() {
  for (int i = 0; i < 5000 && !state_->server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  state_->server.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

std::string FakeServer::URL() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

int FakeServer::Port() const { return state_->port; }

void FakeServer::Script(std::string method, std::string path, int status, std::string body, Headers headers) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->routes[{std::move(method), std::move(path)}].queue.push_back(Reply{status, std::move(body), std::move(headers)});
}

void FakeServer::On(std::string method, std::string path, Handler handler) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->routes[{std::move(method), std::move(path)}].handler = std::move(handler);
}

std::vector<LoggedRequest> FakeServer::Requests() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->log;
}

std::size_t FakeServer::Connections() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  std::set<std::string> seen;
  for (const LoggedRequest& r : state_->log) seen.insert(r.connection);
  return seen.size();
}

bool FakeServer::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(state_->mu);
  return state_->arrived.wait_for(lock, timeout, [&] { return state_->log.size() >= n; });
}

struct FakeBroker::State {
  std::string path, addr, ns;
  mutable std::mutex mu;
  std::string acceptOnly;
  std::function<bool(const std::string&)> acceptWhen;
  int unauthorized = 0;
  std::optional<Reply> answer;
  std::string issuedFile;
  std::vector<std::string> issued;
  std::vector<LoggedRequest> log;

  Reply Serve(const LoggedRequest& r) {
    std::lock_guard<std::mutex> lock(mu);
    log.push_back(r);
    if (unauthorized != 0) {
      if (unauthorized > 0) --unauthorized;
      return Reply{401, "unauthorized\n", {{"Content-Type", "text/plain"}}};
    }
    if (!acceptOnly.empty() && r.Header("Authorization") != "Bearer " + acceptOnly) {
      return Reply{401, "invalid access token\n", {{"Content-Type", "text/plain"}}};
    }
    if (acceptWhen && !acceptWhen(r.Header("Authorization"))) {
      return Reply{401, "invalid access token\n", {{"Content-Type", "text/plain"}}};
    }
    if (answer) return *answer;
    std::string token = "bao-token-" + std::to_string(issued.size() + 1);
    issued.push_back(token);
    if (!issuedFile.empty()) std::ofstream(issuedFile, std::ios::app) << token << "\n";
    return Reply{200,
                 R"({"openbaoAddr":")" + addr + R"(","token":")" + token + R"(","openbaoNamespace":")" + ns +
                     R"(","leaseDurationSeconds":3600})",
                 {}};
  }
};

namespace {

std::string BrokerSegment(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace

FakeBroker::FakeBroker(FakeServer& server, std::string organizationID, std::string openbaoAddr,
                       std::string openbaoNamespace)
    : state_(std::make_shared<State>()) {
  state_->path = "/my/organizations/" + BrokerSegment(organizationID) + "/gitops-secrets/openbao-token";
  state_->addr = std::move(openbaoAddr);
  state_->ns = std::move(openbaoNamespace);
  auto state = state_;
  server.On("POST", state_->path, [state](const LoggedRequest& r) { return state->Serve(r); });
}

const std::string& FakeBroker::Path() const { return state_->path; }
const std::string& FakeBroker::Address() const { return state_->addr; }
const std::string& FakeBroker::Namespace() const { return state_->ns; }

void FakeBroker::AcceptOnly(std::string accessToken) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->acceptOnly = std::move(accessToken);
}

void FakeBroker::AcceptWhen(std::function<bool(const std::string&)> check) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->acceptWhen = std::move(check);
}

void FakeBroker::Unauthorized(int n) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->unauthorized = n;
}

void FakeBroker::Answer(int status, std::string body) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->answer = Reply{status, std::move(body), {}};
}

void FakeBroker::RecordIssuedIn(std::string path) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->issuedFile = std::move(path);
}

std::vector<std::string> FakeBroker::Issued() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->issued;
}

std::vector<LoggedRequest> FakeBroker::Requests() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->log;
}

}  // namespace vel::support
