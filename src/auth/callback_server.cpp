#include "auth/callback_server.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "auth/loopback.h"
#include "core/format.h"
#include "core/strings.h"
#include "httpclient/httpclient.h"

namespace vel::auth {
namespace {

constexpr const char* kSuccessPage =
    "<html><body><h2>Velmora</h2><p>Login complete. You can close this window.</p></body></html>";
constexpr const char* kFailurePage =
    "<html><body><h2>Velmora</h2><p>Login was not completed. Return to the terminal for details.</p></body></html>";
// For requests that are not this sign-in's callback: any local user can reach
// the port, so such a request neither ends nor answers the sign-in.
constexpr const char* kStrayPage = "<html><body><h2>Velmora</h2><p>Not the callback of this sign-in.</p></body></html>";
constexpr const char* kCallbackPath = "/auth/callback";

// How often the loop looks at its stop flag and the connections' deadlines.
constexpr int kSliceMs = 100;

// The target of a request head's first line: "GET <target> HTTP/1.1".
std::string RequestTarget(const std::string& head) {
  auto sp = head.find(' ');
  auto sp2 = sp == std::string::npos ? std::string::npos : head.find(' ', sp + 1);
  return sp2 == std::string::npos ? "" : head.substr(sp + 1, sp2 - sp - 1);
}

std::string TargetPath(const std::string& target) { return target.substr(0, target.find_first_of("?#")); }

// The first values of code, state and error in a request target's query;
// pairs that do not decode are skipped, as a browser would send them.
callbackResult ParseCallback(const std::string& target) {
  std::string query;
  if (auto q = target.find('?'); q != std::string::npos) query = target.substr(q + 1);
  if (auto h = query.find('#'); h != std::string::npos) query.resize(h);
  callbackResult r;
  bool haveCode = false, haveState = false, haveError = false;
  for (const auto& part : core::Split(query, "&")) {
    auto eq = part.find('=');
    auto key = httpclient::QueryUnescape(std::string_view(part).substr(0, eq));
    auto value = httpclient::QueryUnescape(eq == std::string::npos ? "" : std::string_view(part).substr(eq + 1));
    if (!key || !value) continue;
    if (*key == "code" && !haveCode) r.code = *value, haveCode = true;
    if (*key == "state" && !haveState) r.state = *value, haveState = true;
    if (*key == "error" && !haveError) r.error = *value, haveError = true;
  }
  return r;
}

// Compares in time that does not depend on where the texts differ, so the
// answers do not hint at the state.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

// One thread watches the listener and every open connection, so an idle
// connection (a browser's preconnect) never holds up the callback, and no
// request ever waits for the result slot.
struct CallbackServer::Impl {
  struct Conn {
    loopback::Socket s;
    std::string head;
    std::chrono::steady_clock::time_point deadline;
  };

  loopback::Socket listener;
  std::atomic<bool> stop{false};
  std::thread thread;
  std::mutex mu;
  std::condition_variable cv;
  std::optional<callbackResult> slot;
  std::string expectedState;

  // Only a request to the callback path with the sign-in's state is its
  // callback; anything else gets the stray page and the wait goes on.
  void Answer(Conn& c) {
    const std::string target = RequestTarget(c.head);
    callbackResult r = ParseCallback(target);
    std::string status = "200 OK";
    const char* body = kSuccessPage;
    {
      std::lock_guard lock(mu);
      if (TargetPath(target) != kCallbackPath) {
        status = "404 Not Found";
        body = kStrayPage;
      } else if (!SameText(r.state, expectedState)) {
        status = "400 Bad Request";
        body = kStrayPage;
      } else {
        if (r.code.empty() || !r.error.empty()) body = kFailurePage;
        if (!slot) {
          slot = r;
          cv.notify_all();
        }
      }
    }
    const std::string page = body;
    loopback::SendAll(c.s, "HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                               std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
  }

  void Loop() {
    std::vector<Conn> conns;
    std::vector<const loopback::Socket*> watched;
    std::vector<bool> ready;
    char buf[4096];
    while (!stop.load()) {
      watched.assign(1, &listener);
      for (const auto& c : conns) watched.push_back(&c.s);
      loopback::WaitReadable(watched, kSliceMs, ready);
      if (ready[0]) {
        for (loopback::Socket s = loopback::Accept(listener); s; s = loopback::Accept(listener)) {
          conns.push_back({std::move(s), {}, std::chrono::steady_clock::now() + std::chrono::seconds(10)});
        }
      }
      auto now = std::chrono::steady_clock::now();
      for (std::size_t i = 0; i < conns.size(); ++i) {
        Conn& c = conns[i];
        bool done = false;
        if (i + 1 < ready.size() && ready[i + 1]) {
          long n = loopback::Receive(c.s, buf, sizeof buf);
          if (n > 0) {
            c.head.append(buf, static_cast<std::size_t>(n));
            if (c.head.find("\r\n\r\n") != std::string::npos || c.head.find("\n\n") != std::string::npos ||
                c.head.size() > 16384) {
              Answer(c);
              done = true;
            }
          } else if (n == 0 || n == loopback::kBroken) {
            done = true;
          }
        }
        if (!done && now > c.deadline) done = true;
        if (done) {
          conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(i));
          --i;
        }
      }
    }
  }

  void Stop() {
    stop.store(true);
    if (thread.joinable()) thread.join();
    listener.Reset();
  }
};

CallbackServer::CallbackServer() : impl_(std::make_unique<Impl>()) {}

CallbackServer::~CallbackServer() { impl_->Stop(); }

Result<int> CallbackServer::Listen(const std::string& state) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->expectedState = state;
  }
  int port = 0;
  auto listener = loopback::Listen(port);
  if (!listener) return Fail(Errorf("local callback server: %w", listener.error()));
  impl_->listener = std::move(*listener);
  impl_->thread = std::thread([this] { impl_->Loop(); });
  return port;
}

std::optional<callbackResult> CallbackServer::Next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait_for(lock, timeout, [this] { return impl_->slot.has_value(); });
  return impl_->slot;
}

Result<callbackResult> CallbackServer::Wait(std::chrono::milliseconds timeout) {
  auto got = Next(timeout);
  Stop();
  if (!got) return Fail("login timed out");
  return *got;
}

void CallbackServer::Stop() { impl_->Stop(); }

}  // namespace vel::auth
