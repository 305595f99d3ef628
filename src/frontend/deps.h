// The dependencies record of both front ends, the commands and the tool
// server: everything one invocation reads beyond its own arguments. main
// makes the process's own; tests make theirs (captured streams, a stub
// runner, a client on a fake backend), so two runs side by side share nothing.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "auth/credentials.h"
#include "auth/login.h"
#include "auth/session.h"
#include "core/context.h"
#include "core/error.h"
#include "httpclient/transport.h"

namespace vel::executil {
class Runner;
}
namespace vel::velapi {
class Client;
}

namespace vel::frontend {

struct Deps;
// Makes the platform API client of one call: every request to the backend goes
// through the client it gives (and so through the transport the factory puts under it).
using ClientFactory = std::function<Result<std::shared_ptr<velapi::Client>>(const Deps&)>;

struct Deps {
  const core::Context& ctx;  // standard streams, environment, clock
  executil::Runner& runner;  // programs (tests: support::RunnerStub)
  // The platform API client (the one way to the backend's HTTP API); ResolvedClient by default.
  ClientFactory platformClient;
  // What every request to the backend and the identity provider goes through
  // (the clients', the sign-in's, the current user's, the token broker's):
  // unless given, the real one over ctx's environment.
  std::shared_ptr<const httpclient::Transport> transport = std::make_shared<httpclient::CurlTransport>(ctx.lookupEnv);
  // The state files as every reader and writer of this invocation reaches
  // them (resolution, sign-in, refresh, logout, the secrets session): unless
  // given, the files themselves, in the configuration folder of ctx's environment.
  auth::CredentialStore credentials{core::DirEnvOf(ctx)};
  // The root's global options, trimmed, written by the root once the command
  // line is parsed; shared by every copy of this record.
  std::shared_ptr<auth::CommandOverrides> options = std::make_shared<auth::CommandOverrides>();
  // Whether standard error is the user's terminal, where long downloads show
  // how far they are: main asks the console; any other record says no.
  bool errIsTerminal = false;
  // How long a browser sign-in waits for its callback.
  std::chrono::milliseconds loginCallbackTimeout = auth::kCallbackTimeout;
  // Starts the background update check (it runs at most once); empty: no check.
  std::function<void(const std::string& version, const std::string& build)> updateCheck;
  // Keeps `runner` alive when the record made it for its context (and so
  // does every copy); empty when the runner belongs to someone else.
  std::shared_ptr<executil::Runner> ownRunner;
  // The tool server's protocol streams when they are not ctx's In() and
  // Out(): the process's record hands over its standard input and output,
  // taken so that nothing else written to standard output reaches the
  // protocol, and runs the serve it is given over them.
  std::function<Result<void>(const std::function<Result<void>(std::istream&, std::ostream&)>& serve)> protocolStreams;
};

// The credentials resolved afresh from deps' options and environment, and a client over them.
Result<std::shared_ptr<velapi::Client>> ResolvedClient(const Deps& deps);

// What a stored sign-in's requests reach: deps' transport, credentials store and clock.
auth::SessionDeps SessionFor(const Deps& deps);

// What the browser sign-in of either front end uses.
auth::BrowserLogin BrowserLoginFor(const Deps& deps);

}  // namespace vel::frontend
