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

// The tool's own store: the credentials file of the home of ctx's environment.
inline auth::CredentialStore FileCredentials(const core::Context& ctx) {
  return auth::CredentialStore(core::DirEnvOf(ctx));
}

// A credentials file in memory: a load gives `stored`, a save replaces it
// (counted), a clear empties it; the profiles file and the lock stay those of
// dirs. Its Store() must not outlive it.
class MemoryCredentials {
 public:
  std::optional<auth::StoredCredentials> stored;
  int saves = 0;

  auth::CredentialStore Store(core::DirEnv dirs) {
    auth::CredentialStore store(std::move(dirs));
    store.load = [this]() -> Result<std::optional<auth::StoredCredentials>> { return stored; };
    store.save = [this](const auth::StoredCredentials& c) -> Result<void> {
      stored = c;
      ++saves;
      return {};
    };
    store.clear = [this]() -> Result<void> {
      stored.reset();
      return {};
    };
    return store;
  }
};

// A session on ctx's clock over store (by default the files of ctx's home)
// and transport (the real one unless given).
inline auth::SessionDeps SessionOn(const core::Context& ctx, std::optional<auth::CredentialStore> store = std::nullopt,
                                   std::shared_ptr<const httpclient::Transport> transport = RealTransport()) {
  return {std::move(transport), store ? std::move(*store) : FileCredentials(ctx), ctx.now};
}

// The session of a client that never refreshes (an API key's): the real
// clock and a store that reaches no folder (nothing is ever stored), over transport.
inline auth::SessionDeps SessionOver(std::shared_ptr<const httpclient::Transport> transport = RealTransport()) {
  return SessionOn(core::ProcessContext(), auth::CredentialStore(core::DirEnv{}), std::move(transport));
}

}  // namespace vel::support
