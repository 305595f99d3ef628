// A git server over HTTPS on 127.0.0.1 for clone tests: git's own
// http-backend run as CGI behind a TLS server with a throwaway certificate.
// Every request must carry one exact Authorization header; the others are
// answered 401. Linux only (the TLS server needs OpenSSL).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vel::support {

class GitHTTPSServer {
 public:
  // Serves the bare repositories below root (a request for /a/b.git/... reads
  // root/a/b.git).
  GitHTTPSServer(std::filesystem::path root, std::string authorization);
  ~GitHTTPSServer();
  GitHTTPSServer(const GitHTTPSServer&) = delete;
  GitHTTPSServer& operator=(const GitHTTPSServer&) = delete;

  // Empty when the server runs; otherwise why it could not start.
  const std::string& StartError() const;
  std::string Origin() const;                  // "https://127.0.0.1:<port>"
  std::filesystem::path CertificateFile() const;  // to trust in the client
  // Each request waits this long before it is answered.
  void SetDelay(std::chrono::milliseconds delay);
  // Each request's Authorization header ("" when absent), in order.
  std::vector<std::string> Authorizations() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vel::support
