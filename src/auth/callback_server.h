// The loopback server that catches the identity provider's redirect at the
// end of a browser sign-in.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"

namespace vel::auth {

struct callbackResult {
  std::string code;
  std::string state;
  std::string error;  // the provider's error parameter, when it sent one
};

// Listens on 127.0.0.1 with an OS-chosen port and answers every request at
// once. Only a request to /auth/callback with the sign-in's state is a
// callback, and only the first one is kept; any other request (every local
// user can reach the port) gets an error page and is otherwise ignored.
class CallbackServer {
 public:
  CallbackServer();
  ~CallbackServer();
  CallbackServer(const CallbackServer&) = delete;
  CallbackServer& operator=(const CallbackServer&) = delete;

  // Binds the listener; "local callback server: %w" on failure. `state` is
  // what the sign-in sends: a callback without a code or with an error
  // parameter gets a failure page.
  Result<int> Listen(const std::string& state);
  // The first callback, when it comes within `timeout`; the server keeps running.
  std::optional<callbackResult> Next(std::chrono::milliseconds timeout);
  // Waits for the first callback (until the timeout), then stops the server.
  Result<callbackResult> Wait(std::chrono::milliseconds timeout);
  // Stops accepting and ends the server's thread; open requests are dropped.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vel::auth
