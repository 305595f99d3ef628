// The credentials stores tests give where the tool takes one: the credentials
// file itself (under the test's home) or a file in memory, and the session
// record over a store, a transport and a clock.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "auth/credentials.h"
#include "auth/session.h"
#include "core/context.h"
#include "support/http_stub.h"

namespace vel::support {

// The tool's own store: the credentials file of the home in force.
inline auth::CredentialStore FileCredentials() { return {}; }

// A credentials file in memory: a load gives `stored`, a save replaces it
// (counted), a clear empties it. Its Store() must not outlive it.
class MemoryCredentials {
 public:
  std::optional<auth::StoredCredentials> stored;
  int saves = 0;

  auth::CredentialStore Store() {
    return {.load = [this]() -> Result<std::optional<auth::StoredCredentials>> { return stored; },
            .save = [this](const auth::StoredCredentials& c) -> Result<void> {
              stored = c;
              ++saves;
              return {};
            },
            .clear = [this]() -> Result<void> {
              stored.reset();
              return {};
            }};
  }
};

// A session on ctx's clock over store and transport (the real one unless given).
inline auth::SessionDeps SessionOn(const core::Context& ctx, auth::CredentialStore store = FileCredentials(),
                                   std::shared_ptr<const httpclient::Transport> transport = RealTransport()) {
  return {std::move(transport), std::move(store), ctx.now};
}

// The session of a client that never refreshes (an API key's): the real
// clock and credentials file, over transport.
inline auth::SessionDeps SessionOver(std::shared_ptr<const httpclient::Transport> transport = RealTransport()) {
  return SessionOn(core::ProcessContext(), FileCredentials(), std::move(transport));
}

}  // namespace vel::support
