/*
 * Builds a rotating OIDC provider on a FakeServer. The config route always gives the same answer.
 * /token accepts only the current refresh token "r<generation>", bumps the generation and issues a
 * new access token. /auth/me admits only access tokens that /token issued. The counters and the
 * issued set live in one shared State under its mutex. The route handlers hold only weak pointers
 * to that State, so once the RotatingIdP is gone they answer 500 "gone" instead of touching freed
 * state.
 */
#include "support/rotating_idp.h"

#include <mutex>
#include <set>

#include "encoding/encoding.h"

namespace vel::support {

struct RotatingIdP::State {
  std::mutex mu;
  std::chrono::seconds lifetime;
  std::function<Clock::time_point()> now;
  std::string initial;
  int generation = 0;
  int refreshes = 0;
  int rejected = 0;
  std::set<std::string> issued;
};

namespace {

// Splits on '&' and returns the raw, undecoded value of the first pair that starts with "name=";
// empty when absent. For example, in "grant_type=refresh_token&refresh_token=r0" the name
// "refresh_token" skips the first pair and gives "r0". Once the last pair is done, at = size + 1
// ends the loop.
std::string Param(const std::string& form, const std::string& name) {
  std::size_t at = 0;
  while (at <= form.size()) {
    std::size_t end = form.find('&', at);
    if (end == std::string::npos) end = form.size();
    std::string pair = form.substr(at, end - at);
    if (pair.starts_with(name + "=")) return pair.substr(name.size() + 1);
    at = end + 1;
  }
  return {};
}

}  // namespace

// The header says "alg":"none", the signature is the fixed text "sig", and the subject goes into
// the payload unescaped.
std::string RotatingIdP::JWT(Clock::time_point exp, const std::string& subject) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(exp.time_since_epoch()).count();
  return encoding::Base64URL(R"({"alg":"none"})") + "." +
         encoding::Base64URL("{\"exp\":" + std::to_string(secs) + ",\"sub\":\"" + subject + "\"}") + ".sig";
}

RotatingIdP::RotatingIdP(FakeServer& server, std::chrono::seconds lifetime, std::function<Clock::time_point()> now)
    : state_(std::make_shared<State>()) {
  state_->lifetime = lifetime;
  state_->now = std::move(now);
  // This token expired a minute ago and is never put in `issued`, so it forces a refresh, and
  // /auth/me rejects it.
  state_->initial = JWT(state_->now() - std::chrono::minutes(1), "initial");
  const std::string base = server.URL();
  server.Always("GET", "/auth/oidc/config",
                200, R"({"authorizeUrl":")" + base + R"(/authorize","clientId":"cli","scope":"openid","tokenUrl":")" +
                         base + R"(/token"})");
  std::weak_ptr<State> weak = state_;
  server.On("POST", "/token", [weak](const LoggedRequest& req) -> Reply {
    auto s = weak.lock();
    if (!s) return {500, "gone"};
    std::lock_guard lock(s->mu);
    if (Param(req.body, "grant_type") != "refresh_token" ||
        Param(req.body, "refresh_token") != "r" + std::to_string(s->generation)) {
      ++s->rejected;
      return {400, R"({"error":"invalid_grant"})"};
    }
    ++s->generation;
    ++s->refreshes;
    std::string access = JWT(s->now() + s->lifetime, "a" + std::to_string(s->generation));
    s->issued.insert(access);
    return {200, R"({"access_token":")" + access + R"(","refresh_token":"r)" + std::to_string(s->generation) +
                     R"(","expires_in":)" + std::to_string(s->lifetime.count()) + "}"};
  });
  server.On("GET", "/auth/me", [weak](const LoggedRequest& req) -> Reply {
    auto s = weak.lock();
    if (!s) return {500, "gone"};
    std::lock_guard lock(s->mu);
    std::string auth = req.Header("Authorization");
    // substr(7) strips the seven characters of "Bearer ".
    if (!auth.starts_with("Bearer ") || !s->issued.contains(auth.substr(7))) return {401, "bad token"};
    return {200, R"({"id":"u1","username":"ann","email":"ann@example.test","name":"Ann"})"};
  });
}

RotatingIdP::~RotatingIdP() = default;

std::string RotatingIdP::InitialAccessToken() const { return state_->initial; }

std::string RotatingIdP::RefreshToken() const {
  std::lock_guard lock(state_->mu);
  return "r" + std::to_string(state_->generation);
}

int RotatingIdP::Refreshes() const {
  std::lock_guard lock(state_->mu);
  return state_->refreshes;
}

int RotatingIdP::Rejected() const {
  std::lock_guard lock(state_->mu);
  return state_->rejected;
}

}  // namespace vel::support
