/*
 * Runs an httplib server on a loopback port in its own thread, with one thread per accepted
 * connection. Each connection's loop notices a stop within about 10 ms. Every request, of any
 * method, goes to State::Serve, which logs it as a LoggedRequest and asks Routes for a Reply. A
 * Reply marked drop keeps its bytes from being written, so the client sees the connection close.
 * FakeBroker adds one POST route that issues numbered OpenBao tokens, subject to refusals a test
 * configures, under a mutex shared with the test thread.
 */
#include "support/fake_server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <optional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/strings.h"
#include "support/connection.h"

namespace vel::support {
namespace {

// httplib reports the peer addresses as pseudo headers; they were not sent.
bool IsPseudoHeader(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// The socket's own (local) or its peer's address; httplib brings each
// system's socket headers.
void Address(connection::Socket s, bool local, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  auto* sa = reinterpret_cast<sockaddr*>(&addr);
  const auto sock = static_cast<socket_t>(s);
  // If the address cannot be read, ip and port are left as they were.
  if ((local ? ::getsockname(sock, sa, &len) : ::getpeername(sock, sa, &len)) != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    auto* in = reinterpret_cast<sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
    port = ntohs(in->sin6_port);
  }
  // For a family other than IPv4 or IPv6, ip becomes empty and port is unchanged.
  ip = text;
}

// Set while the request that a connection's thread serves gets no answer:
// httplib then cannot write one, and the connection closes.
thread_local bool droppingAnswer = false;

// An accepted connection as httplib reads and writes it, buffered as its own
// socket stream is.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(connection::Socket s, int readMs, int writeMs) : s_(s), readMs_(readMs), writeMs_(writeMs) {}

  // Bytes still in the buffer count as readable without polling the socket.
  bool is_readable() const override { return pos_ < len_ || connection::Wait(s_, false, readMs_) > 0; }
  bool is_writable() const override { return connection::Wait(s_, true, writeMs_) > 0; }
  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == len_) {
      if (!is_readable()) return -1;
      // A read at least as large as the buffer goes straight into the caller's memory, skipping
      // the copy.
      if (size >= sizeof buf_) return connection::Read(s_, ptr, size);
      long n = connection::Read(s_, buf_, sizeof buf_);
      // End of stream (0) or failure (-1) is passed on with the buffer still empty.
      if (n <= 0) return n;
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
    }
    // Serves only from the buffer, even when more is asked for: with 100 bytes buffered and size
    // 4096, it returns 100.
    std::size_t n = std::min(size, len_ - pos_);
    std::memcpy(ptr, buf_ + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    // Refusing the write while droppingAnswer is set makes the response fail, so the connection
    // closes without the answer.
    if (droppingAnswer || !is_writable()) return -1;
    return connection::Write(s_, ptr, size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(s_, false, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { Address(s_, true, ip, port); }
  socket_t socket() const override { return static_cast<socket_t>(s_); }

 private:
  connection::Socket s_;
  int readMs_, writeMs_;
  char buf_[4096];
  std::size_t pos_ = 0, len_ = 0;
};

// A thread for each connection: a connection its client keeps open never
// holds another one back, as it would in a pool of fixed size.
class ConnectionThreads : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    // Called by the accept loop only; finished threads are joined as it goes.
    std::erase_if(threads_, [](Worker& w) {
      // done is set only after fn returns, so this join does not block.
      if (!*w.done) return false;
      w.thread.join();
      return true;
    });
    // The flag is held by pointer because a std::atomic cannot move with the Worker when the
    // vector grows.
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back({std::thread([fn = std::move(fn), done] {
                          fn();
                          *done = true;
                        }),
                        done});
  }
  void shutdown() override {
    // Returns only when every connection loop has ended; Stop's flag makes that prompt.
    for (Worker& w : threads_) w.thread.join();
    threads_.clear();
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> threads_;
};

// httplib's server, but a kept connection lasts until its client closes it or
// the server stops: stopping ends it at once, where httplib's own would wait
// out its idle timeout (a second at least) before its thread could be joined.
class Listener : public httplib::Server {
 public:
  Listener() {
    // httplib builds its task queue through this factory, so ConnectionThreads replaces its fixed
    // pool.
    new_task_queue = [] { return new ConnectionThreads; };
  }
  void Stop() {
    // Set before stop(), so that when the accept loop ends and joins the connection threads, each
    // loop already sees the flag within 10 ms.
    stopping_ = true;
    stop();
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    const auto s = static_cast<connection::Socket>(sock);
    // Timeouts become milliseconds; 5 s and 0 µs give 5000.
    ConnectionStream stream(s, static_cast<int>(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000),
                            static_cast<int>(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000));
    bool ok = true;
    // Serves at most keep_alive_max_count_ requests; left == 1 tells httplib this request is the
    // connection's last.
    for (std::size_t left = keep_alive_max_count_; ok && left > 0; --left) {
      // Idle until the client sends or goes, looking at the stop every few milliseconds.
      int ready = 0;
      while (!stopping_ && (ready = connection::Wait(s, false, 10)) == 0) {
      }
      // ready < 0 means the poll failed. A readable socket may also mean the peer closed, which
      // process_request then meets.
      if (stopping_ || ready < 0) break;
      bool closed = false;
      ok = process_request(stream, left == 1, closed, nullptr) && !closed;
      // Cleared after each request, so a dropped answer touches only that request on this thread.
      droppingAnswer = false;
    }
    connection::Close(s);
    return ok;
  }

  std::atomic<bool> stopping_{false};
};

}  // namespace

struct FakeServer::State {
  Listener server;
  std::thread thread;
  int port = 0;
  Routes routes{"fake server"};

  void Serve(const httplib::Request& req, httplib::Response& res) {
    LoggedRequest r;
    r.method = req.method;
    r.target = req.target;
    SplitTarget(r);
    for (const auto& [k, v] : req.headers) {
      if (!IsPseudoHeader(k)) r.headers.emplace_back(k, v);
    }
    // The peer's address and port tell connections apart, so requests over one kept connection
    // share this value.
    r.connection = req.remote_addr + ":" + std::to_string(req.remote_port);
    r.body = req.body;
    Reply reply = routes.Answer(r);
    // Set on this connection's thread, where the stream's write will see it.
    if (reply.drop) droppingAnswer = true;

    res.status = reply.status;
    // JSON is the default type. A reply's Content-Type, matched without regard to ASCII case,
    // replaces it and goes through set_content instead of set_header.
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
  // Every path of each method reaches Serve, so Routes answers unmatched requests too.
  s->server.Get(".*", serve);
  s->server.Post(".*", serve);
  s->server.Put(".*", serve);
  s->server.Patch(".*", serve);
  s->server.Delete(".*", serve);
  s->server.Options(".*", serve);
  // The system picks a free port; a result of 0 or less means the bind failed.
  s->port = s->server.bind_to_any_port("127.0.0.1");
  if (s->port <= 0) throw std::runtime_error("fake server: cannot bind 127.0.0.1");
  s->thread = std::thread([s] { s->server.listen_after_bind(); });
  // A stop() issued before the accept loop runs would be lost.
  for (int i = 0; i < 5000 && !s->server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServer::~FakeServer() {
  // Waits again in case the server is destroyed before the accept loop started.
  for (int i = 0; i < 5000 && !state_->server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  state_->server.Stop();
  if (state_->thread.joinable()) state_->thread.join();
  // Runs after the thread is joined, so no request arrives while Routes reports.
  state_->routes.Report(false);
}

std::string FakeServer::URL() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

int FakeServer::Port() const { return state_->port; }

void FakeServer::Script(std::string method, std::string path, int status, std::string body, Headers headers) {
  state_->routes.Script(std::move(method), std::move(path), status, std::move(body), std::move(headers));
}

void FakeServer::On(std::string method, std::string path, Handler handler) {
  state_->routes.On(std::move(method), std::move(path), std::move(handler));
}

void FakeServer::Always(std::string method, std::string path, int status, std::string body, Headers headers) {
  state_->routes.Always(std::move(method), std::move(path), status, std::move(body), std::move(headers));
}

void FakeServer::DropFirst(std::string method, std::string path, int status, std::string body) {
  // All copies of the handler share seen. exchange(true) returns false only for the first matching
  // request, so only that one is dropped; later ones get the same status and body.
  auto seen = std::make_shared<std::atomic<bool>>(false);
  On(std::move(method), std::move(path), [seen, status, body = std::move(body)](const LoggedRequest&) {
    Reply reply{status, body, {}};
    reply.drop = !seen->exchange(true);
    return reply;
  });
}

std::vector<LoggedRequest> FakeServer::Requests() const { return state_->routes.Requests(); }

std::size_t FakeServer::Connections() const { return state_->routes.Connections(); }

bool FakeServer::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  return state_->routes.WaitForRequests(n, timeout);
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
    // A positive count refuses that many requests with 401; a negative one refuses every request
    // until it is changed.
    if (unauthorized != 0) {
      if (unauthorized > 0) --unauthorized;
      return Reply{401, "unauthorized\n", {{"Content-Type", "text/plain"}}};
    }
    // The header must match exactly, 'Bearer ' prefix included.
    if (!acceptOnly.empty() && r.Header("Authorization") != "Bearer " + acceptOnly) {
      return Reply{401, "invalid access token\n", {{"Content-Type", "text/plain"}}};
    }
    if (acceptWhen && !acceptWhen(r.Header("Authorization"))) {
      return Reply{401, "invalid access token\n", {{"Content-Type", "text/plain"}}};
    }
    // A set answer replaces issuing, so issued stays as it was.
    if (answer) return *answer;
    // Tokens count from 1: the first is bao-token-1, the second bao-token-2.
    std::string token = "bao-token-" + std::to_string(issued.size() + 1);
    issued.push_back(token);
    // Each token is appended as its own line, so the file keeps every issued token in order.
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
    // Unreserved characters stay. Every other byte, including each byte of a UTF-8 sequence,
    // becomes %XX in uppercase hex; 'o 1' becomes o%201.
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
  // The organization id is encoded as a single segment, so a '/' in it becomes %2F and adds no
  // path level.
  state_->path = "/my/organizations/" + BrokerSegment(organizationID) + "/gitops-secrets/openbao-token";
  state_->addr = std::move(openbaoAddr);
  state_->ns = std::move(openbaoNamespace);
  // The route holds its own reference to the state, so the handler keeps working even after the
  // broker object is gone.
  auto state = state_;
  server.On("POST", state_->path, [state](const LoggedRequest& r) { return state->Serve(r); });
}

const std::string& FakeBroker::Path() const { return state_->path; }
const std::string& FakeBroker::Address() const { return state_->addr; }
const std::string& FakeBroker::Namespace() const { return state_->ns; }

void FakeBroker::AcceptOnly(std::string accessToken) {
  // Each setter takes the mutex because Serve runs on the server's connection threads.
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
  // Returns a copy taken under the lock, so the test reads a consistent snapshot.
  return state_->issued;
}

std::vector<LoggedRequest> FakeBroker::Requests() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->log;
}

}  // namespace vel::support
