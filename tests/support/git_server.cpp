/*
 * Runs a TLS server on a loopback port. Its GET and POST handlers check one exact Authorization
 * header, pass authorized requests to `git http-backend` as a CGI child, and turn the child's
 * header block into the HTTP response. The constructor makes a throwaway certificate with openssl,
 * binds, starts the listening thread and waits for it to run; a failure at any step ends the start
 * and leaves the reason in StartError. The handler and the public methods share State by pointer,
 * and mu guards the delay and the log of Authorization headers.
 */
#include "support/git_server.h"

#include <httplib.h>

#include <mutex>
#include <thread>

#include "executil/executil.h"
#include "support/process.h"
#include "support/temp.h"

namespace vel::support {

struct GitHTTPSServer::State {
  std::filesystem::path root;
  std::string authorization;
  TempDir certs{"vel-git-tls-"};
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;
  std::string startError;
  // Guards delay and seen, which both the handler threads and the test's thread touch.
  mutable std::mutex mu;
  std::chrono::milliseconds delay{0};
  std::vector<std::string> seen;

  void Serve(const httplib::Request& req, httplib::Response& res) {
    const std::string auth = req.get_header_value("Authorization");
    std::chrono::milliseconds wait;
    {
      std::lock_guard lock(mu);
      // The header is logged before the check, so refused requests appear in Authorizations() too.
      seen.push_back(auth);
      wait = delay;
    }
    // The sleep runs outside the lock, so SetDelay and Authorizations never wait behind it.
    if (wait.count() > 0) std::this_thread::sleep_for(wait);
    if (auth != authorization) {
      res.status = 401;
      res.set_header("WWW-Authenticate", "Basic realm=\"git\"");
      res.set_content("unauthorized\n", "text/plain");
      return;
    }
    const auto q = req.target.find('?');
    executil::Command cmd;
    cmd.name = "git";
    cmd.args = {"http-backend"};
    // CGI variables for http-backend: the target splits at the first '?' into PATH_INFO and
    // QUERY_STRING, and when there is no '?' (npos) the whole target is the path.
    // GIT_HTTP_EXPORT_ALL lets it serve repositories that have no git-daemon-export-ok file.
    cmd.extraEnv = {"GIT_PROJECT_ROOT=" + root.string(),
                    "GIT_HTTP_EXPORT_ALL=1",
                    "REQUEST_METHOD=" + req.method,
                    "PATH_INFO=" + req.target.substr(0, q),
                    "QUERY_STRING=" + (q == std::string::npos ? std::string() : req.target.substr(q + 1)),
                    "CONTENT_TYPE=" + req.get_header_value("Content-Type"),
                    "CONTENT_LENGTH=" + std::to_string(req.body.size()),
                    "HTTP_GIT_PROTOCOL=" + req.get_header_value("Git-Protocol"),
                    "REMOTE_USER=oauth2",
                    "REMOTE_ADDR=127.0.0.1"};
    cmd.input = req.body;
    auto r = executil::SystemRunner().Run(cmd);
    // A failed launch or a nonzero exit becomes a 500 whose body is the child's stderr or the
    // launch error.
    if (!r || !r->Ok()) {
      res.status = 500;
      res.set_content(r ? r->err : r.error().Message(), "text/plain");
      return;
    }
    // The CGI answer: header lines, an empty line, the body.
    const std::string& out = r->out;
    // Both CRLF and bare LF separators are accepted; the body starts after the blank line, at end
    // + skip.
    std::size_t end = out.find("\r\n\r\n");
    std::size_t skip = 4;
    if (end == std::string::npos) {
      end = out.find("\n\n");
      skip = 2;
    }
    if (end == std::string::npos) {
      res.status = 500;
      return;
    }
    std::string contentType = "application/octet-stream";
    res.status = 200;
    std::size_t at = 0;
    const std::string head = out.substr(0, end);
    while (at < head.size()) {
      std::size_t nl = head.find('\n', at);
      std::string line = head.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      at = nl == std::string::npos ? head.size() : nl + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon), value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      if (name == "Status") {
        // A CGI status such as "404 Not Found" gives 404, because stoi stops at the space.
        res.status = std::stoi(value);
      } else if (name == "Content-Type") {
        contentType = value;
      } else {
        res.set_header(name, value);
      }
    }
    res.set_content(out.substr(end + skip), contentType);
  }
};

GitHTTPSServer::GitHTTPSServer(std::filesystem::path root, std::string authorization)
    : state_(std::make_unique<State>()) {
  State* s = state_.get();
  s->root = std::move(root);
  s->authorization = std::move(authorization);
  const auto cert = s->certs / "cert.pem", key = s->certs / "key.pem";
  auto gen = RunBinary("/usr/bin/openssl",
                       {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
                        "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-days", "2", "-keyout",
                        key.string(), "-out", cert.string()},
                       {{"PATH", "/usr/bin:/bin"}});
  if (gen.status != 0) {
    s->startError = "openssl: " + gen.err;
    return;
  }
  s->server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  if (!s->server->is_valid()) {
    s->startError = "TLS server: certificate not accepted";
    return;
  }
  auto serve = [s](const httplib::Request& req, httplib::Response& res) { s->Serve(req, res); };
  s->server->Get(".*", serve);
  s->server->Post(".*", serve);
  s->port = s->server->bind_to_any_port("127.0.0.1");
  if (s->port <= 0) {
    s->startError = "TLS server: cannot bind 127.0.0.1";
    return;
  }
  s->thread = std::thread([s] { s->server->listen_after_bind(); });
  // Waits up to about five seconds for the listening thread, so requests made right after
  // construction find it running.
  for (int i = 0; i < 5000 && !s->server->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

GitHTTPSServer::~GitHTTPSServer() {
  // No thread means the start failed early, so there is nothing to stop.
  if (!state_->thread.joinable()) return;
  // Waits again for the listening thread to report running before stopping it, so that stop
  // reaches a server that is listening.
  for (int i = 0; i < 5000 && !state_->server->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  state_->server->stop();
  state_->thread.join();
}

const std::string& GitHTTPSServer::StartError() const { return state_->startError; }

std::string GitHTTPSServer::Origin() const { return "https://127.0.0.1:" + std::to_string(state_->port); }

std::filesystem::path GitHTTPSServer::CertificateFile() const { return state_->certs / "cert.pem"; }

void GitHTTPSServer::SetDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mu);
  state_->delay = delay;
}

std::vector<std::string> GitHTTPSServer::Authorizations() const {
  std::lock_guard lock(state_->mu);
  return state_->seen;
}

}  // namespace vel::support
