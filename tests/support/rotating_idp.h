// A strict identity provider on a FakeServer: every refresh token is taken
// once and replaced (rotation); a spent one is answered 400 invalid_grant.
// The server also answers /auth/oidc/config and /auth/me (200 only for an
// access token that a refresh issued).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "support/fake_server.h"

namespace vel::support {

class RotatingIdP {
 public:
  using Clock = std::chrono::system_clock;
  // Issued access tokens are JWTs that expire `lifetime` after now().
  RotatingIdP(FakeServer& server, std::chrono::seconds lifetime, std::function<Clock::time_point()> now = Clock::now);
  ~RotatingIdP();

  // The tokens a signed-in user starts with: an access token that expired a
  // minute ago and the first refresh token.
  std::string InitialAccessToken() const;
  std::string RefreshToken() const;  // the one accepted next
  int Refreshes() const;             // accepted refreshes
  int Rejected() const;              // refreshes with a spent or unknown token

  // A JWT with the expiry claim exp and a distinguishing subject.
  static std::string JWT(Clock::time_point exp, const std::string& subject);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vel::support
