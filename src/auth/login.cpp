#include "auth/login.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/context.h"
#include "core/format.h"
#include "core/fsutil.h"
#include "core/strings.h"
#include "encoding/encoding.h"
#include "executil/executil.h"
#include "httpclient/httpclient.h"
#include "json/value.h"
#include "platform/platform.h"

extern char** environ;

namespace vel::auth {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSuccessPage =
    "<html><body><h2>Velmora</h2><p>Login complete. You can close this window.</p></body></html>";
constexpr const char* kFailurePage =
    "<html><body><h2>Velmora</h2><p>Login was not completed. Return to the terminal for details.</p></body></html>";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> QueryUnescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      if (i + 2 >= s.size()) return Fail(Sprintf("invalid URL escape %q", std::string(s.substr(i))));
      int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return Fail(Sprintf("invalid URL escape %q", std::string(s.substr(i, 3))));
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

using Query = std::vector<std::pair<std::string, std::string>>;

Result<Query> ParseQuery(std::string_view q) {
  Query out;
  for (const auto& part : core::Split(q, "&")) {
    if (part.empty()) continue;
    auto eq = part.find('=');
    auto key = QueryUnescape(part.substr(0, eq));
    if (!key) return std::unexpected(key.error());
    auto value = QueryUnescape(eq == std::string::npos ? "" : std::string_view(part).substr(eq + 1));
    if (!value) return std::unexpected(value.error());
    out.emplace_back(*key, *value);
  }
  return out;
}

void SetParam(Query& q, const std::string& key, const std::string& value) {
  q.erase(std::remove_if(q.begin(), q.end(), [&](const auto& kv) { return kv.first == key; }), q.end());
  q.emplace_back(key, value);
}


struct workspaceManifestProject {
  std::string id;
  std::string name;
};
VEL_JSON_FIELDS(workspaceManifestProject, VEL_FIELD("id", id, Always), VEL_FIELD("name", name, Always))

struct workspaceManifestOrganization {
  std::string id;
  std::string slug;
};
VEL_JSON_FIELDS(workspaceManifestOrganization, VEL_FIELD("id", id, Always), VEL_FIELD("slug", slug, Always))

struct workspaceManifestVelmora {
  std::string backendUrl;
};
VEL_JSON_FIELDS(workspaceManifestVelmora, VEL_FIELD("backendUrl", backendUrl, Always))

struct workspaceManifestLayout {
  std::string localConfigurationPath;
  std::string manifestPath;
};
VEL_JSON_FIELDS(workspaceManifestLayout, VEL_FIELD("localConfigurationPath", localConfigurationPath, Always),
                VEL_FIELD("manifestPath", manifestPath, Always))

struct workspaceManifest {
  workspaceManifestProject project;
  std::optional<workspaceManifestOrganization> organization;
  std::optional<workspaceManifestVelmora> velmora;
  workspaceManifestLayout workspaceLayout;
};
VEL_JSON_FIELDS(workspaceManifest, VEL_FIELD("project", project, Always),
                VEL_FIELD("organization", organization, Nullable), VEL_FIELD("velmora", velmora, Nullable),
                VEL_FIELD("workspaceLayout", workspaceLayout, Always))

}  // namespace

std::chrono::milliseconds& callbackTimeout() {
  static std::chrono::milliseconds timeout{180000};
  return timeout;
}

Result<Context> ResolveContext(const std::string& backendURL, const std::string& organizationID,
                               const std::string& organizationSlug, const std::string& profile,
                               const std::string& folder) {
  const core::Context& env = core::Current();
  Context t{core::TrimSpace(backendURL), core::TrimSpace(organizationID), core::TrimSpace(organizationSlug),
            core::TrimSpace(profile)};
  if (t.BackendURL.empty()) t.BackendURL = core::TrimSpace(env.Getenv("VEL_BACKEND_URL"));
  if (t.OrganizationSlug.empty()) t.OrganizationSlug = core::TrimSpace(env.Getenv("VEL_ORG_SLUG"));
  if (t.OrganizationID.empty()) t.OrganizationID = core::TrimSpace(env.Getenv("VEL_ORG_ID"));
  if (t.Profile.empty()) t.Profile = core::TrimSpace(env.Getenv("VEL_PROFILE"));
  if (t.BackendURL.empty() || (t.OrganizationID.empty() && t.OrganizationSlug.empty())) {
    std::string dir = folder;
    if (dir.empty()) {
      std::error_code ec;
      dir = fs::current_path(ec).string();
      if (ec) return Fail(Sprintf("getwd: %s", ec.message()));
    }
    auto ws = ResolveWorkspaceContext(dir);
    if (!ws) {
      return Fail(Errorf(
          "platform context missing — use --backend-url and --org-slug, set VEL_BACKEND_URL/VEL_ORG_SLUG, or open a "
          "workspace root: %w",
          ws.error()));
    }
    if (t.BackendURL.empty()) t.BackendURL = ws->BackendURL;
    if (t.OrganizationID.empty()) t.OrganizationID = ws->OrganizationID;
    if (t.OrganizationSlug.empty()) t.OrganizationSlug = ws->OrganizationSlug;
  }
  t.BackendURL = core::TrimRight(t.BackendURL, "/");
  if (t.BackendURL.empty()) t.BackendURL = DefaultBackendURL;
  if (t.OrganizationID.empty() && t.OrganizationSlug.empty()) return Fail("organization id or slug is required");
  return t;
}

Result<std::string> randomString(std::size_t n) {
  auto bytes = encoding::RandomBytes(n);
  if (!bytes) return std::unexpected(bytes.error());
  std::string s = encoding::Base64URL(*bytes);
  if (s.size() > n) s.resize(n);
  return s;
}

std::string codeChallenge(const std::string& verifier) { return encoding::Base64URL(encoding::SHA256(verifier)); }

Result<std::string> authorizeURL(const oidcConfig& cfg, const std::string& redirect, const std::string& challenge,
                                 const std::string& state) {
  std::string base = cfg.authorizeUrl;
  std::string fragment;
  if (auto hash = base.find('#'); hash != std::string::npos) {
    fragment = base.substr(hash);
    base.resize(hash);
  }
  std::string rawQuery;
  if (auto q = base.find('?'); q != std::string::npos) {
    rawQuery = base.substr(q + 1);
    base.resize(q);
  }
  auto query = ParseQuery(rawQuery);
  if (!query) return Fail(Errorf("parse %q: %w", cfg.authorizeUrl, query.error()));
  SetParam(*query, "client_id", cfg.clientId);
  SetParam(*query, "redirect_uri", redirect);
  SetParam(*query, "response_type", "code");
  SetParam(*query, "scope", cfg.scope);
  SetParam(*query, "code_challenge", challenge);
  SetParam(*query, "code_challenge_method", "S256");
  SetParam(*query, "state", state);
  std::stable_sort(query->begin(), query->end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return base + "?" + httpclient::FormEncode(*query) + fragment;
}

Result<void> openBrowser(const std::string& address) {
  std::vector<std::string> argv;
  if (platform::IsWindows()) {
    argv = {"rundll32", "url.dll,FileProtocolHandler", address};
  } else if (platform::IsMacOS()) {
    argv = {"open", address};
  } else {
    argv = {"xdg-open", address};
  }
  auto path = executil::LookPath(argv[0]);
  if (!path) return std::unexpected(path.error());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The opener's chatter must not reach standard output (the tool's data stream).
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path->c_str(), &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Fail(Sprintf("start %s: %s", argv[0], std::string(std::strerror(rc))));
  std::thread([pid] {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }).detach();
  return {};
}

// A small loopback server of our own: one thread polls the listener and every
// open connection, so an idle connection (a browser's preconnect) never holds
// up the callback, and no request ever waits for the result slot.
struct CallbackServer::Impl {
  struct Conn {
    int fd;
    std::string head;
    std::chrono::steady_clock::time_point deadline;
  };

  int listenFd = -1;
  int wake[2] = {-1, -1};
  std::thread thread;
  std::mutex mu;
  std::condition_variable cv;
  std::optional<callbackResult> slot;
  std::string expectedState;

  void Answer(Conn& c) {
    auto sp = c.head.find(' ');
    auto sp2 = sp == std::string::npos ? std::string::npos : c.head.find(' ', sp + 1);
    std::string target = sp2 == std::string::npos ? "" : c.head.substr(sp + 1, sp2 - sp - 1);
    std::string query;
    if (auto q = target.find('?'); q != std::string::npos) query = target.substr(q + 1);
    if (auto h = query.find('#'); h != std::string::npos) query.resize(h);
    callbackResult r;
    // First values, as a browser sends them; pairs that do not decode are skipped.
    bool haveCode = false, haveState = false, haveError = false;
    for (const auto& part : core::Split(query, "&")) {
      auto eq = part.find('=');
      auto key = QueryUnescape(part.substr(0, eq));
      auto value = QueryUnescape(eq == std::string::npos ? "" : std::string_view(part).substr(eq + 1));
      if (!key || !value) continue;
      if (*key == "code" && !haveCode) r.code = *value, haveCode = true;
      if (*key == "state" && !haveState) r.state = *value, haveState = true;
      if (*key == "error" && !haveError) r.error = *value, haveError = true;
    }
    bool ok;
    {
      std::lock_guard lock(mu);
      ok = !r.code.empty() && r.error.empty() && r.state == expectedState;
      if (!slot) {
        slot = r;
        cv.notify_all();
      }
    }
    std::string body = ok ? kSuccessPage : kFailurePage;
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    std::size_t off = 0;
    while (off < reply.size()) {
      ssize_t n = ::send(c.fd, reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
  }

  void Loop() {
    std::vector<Conn> conns;
    char buf[4096];
    for (;;) {
      std::vector<pollfd> fds{{wake[0], POLLIN, 0}, {listenFd, POLLIN, 0}};
      for (const auto& c : conns) fds.push_back({c.fd, POLLIN, 0});
      int rc = ::poll(fds.data(), fds.size(), 200);
      if (rc < 0 && errno != EINTR) return;
      if (fds[0].revents != 0) {
        for (auto& c : conns) ::close(c.fd);
        return;
      }
      if (fds[1].revents & POLLIN) {
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) conns.push_back({fd, {}, std::chrono::steady_clock::now() + std::chrono::seconds(10)});
      }
      auto now = std::chrono::steady_clock::now();
      for (std::size_t i = 0; i < conns.size(); ++i) {
        Conn& c = conns[i];
        bool done = false;
        if (i + 2 < fds.size() && fds[i + 2].revents != 0) {
          ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
          if (n > 0) {
            c.head.append(buf, static_cast<std::size_t>(n));
            if (c.head.find("\r\n\r\n") != std::string::npos || c.head.find("\n\n") != std::string::npos ||
                c.head.size() > 16384) {
              Answer(c);
              done = true;
            }
          } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            done = true;
          }
        }
        if (!done && now > c.deadline) done = true;
        if (done) {
          ::close(c.fd);
          conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(i));
          --i;
        }
      }
    }
  }

  void Stop() {
    if (thread.joinable()) {
      char b = 1;
      [[maybe_unused]] auto n = ::write(wake[1], &b, 1);
      thread.join();
    }
    for (int* fd : {&listenFd, &wake[0], &wake[1]}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }
};

CallbackServer::CallbackServer() : impl_(new Impl) {}

CallbackServer::~CallbackServer() {
  impl_->Stop();
  delete impl_;
}

Result<int> CallbackServer::Listen(const std::string& state) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->expectedState = state;
  }
  auto fail = [&](const char* what) -> Result<int> {
    Error cause(Sprintf("listen tcp 127.0.0.1:0: %s: %s", std::string(what), std::string(std::strerror(errno))));
    impl_->Stop();
    return Fail(Errorf("local callback server: %w", cause));
  };
  impl_->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (impl_->listenFd < 0) return fail("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(impl_->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail("bind");
  if (::listen(impl_->listenFd, 16) != 0) return fail("listen");
  socklen_t len = sizeof addr;
  if (::getsockname(impl_->listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail("getsockname");
  if (::pipe2(impl_->wake, O_CLOEXEC) != 0) return fail("pipe");
  impl_->thread = std::thread([this] { impl_->Loop(); });
  return static_cast<int>(ntohs(addr.sin_port));
}

Result<callbackResult> CallbackServer::Wait(std::chrono::milliseconds timeout) {
  std::optional<callbackResult> got;
  {
    std::unique_lock lock(impl_->mu);
    impl_->cv.wait_for(lock, timeout, [this] { return impl_->slot.has_value(); });
    got = impl_->slot;
  }
  impl_->Stop();
  if (!got) return Fail("login timed out");
  return *got;
}

Result<tokenResponse> exchangeCode(const oidcConfig& cfg, const std::string& code, const std::string& redirect,
                                   const std::string& verifier) {
  auto answer = postForm(cfg.tokenUrl, {{"client_id", cfg.clientId},
                                        {"code", code},
                                        {"code_verifier", verifier},
                                        {"grant_type", "authorization_code"},
                                        {"redirect_uri", redirect}});
  if (!answer) return std::unexpected(answer.error());
  if (answer->status >= 400) {
    return Fail(Sprintf("token exchange HTTP %d: %s", answer->status, core::TrimSpace(answer->body)));
  }
  auto tok = json::Unmarshal<tokenResponse>(answer->body);
  if (!tok) return std::unexpected(tok.error());
  if (tok->access_token.empty()) return Fail("token exchange returned no access_token");
  return tok;
}

Result<std::vector<organizationSummary>> listOrganizations(const std::string& backendURL, const std::string& token) {
  std::string url = core::TrimRight(backendURL, "/") + "/my/organizations";
  if (auto secure = httpclient::RequireSecureURL(url); !secure) return std::unexpected(secure.error());
  httpclient::Request req;
  req.method = "GET";
  req.url = url;
  req.headers = {{"Authorization", "Bearer " + token}};
  auto resp = httpclient::Do(req);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status >= 400) {
    return Fail(Sprintf("organizations HTTP %d: %s", resp->status, core::TrimSpace(resp->body)));
  }
  auto list = json::Unmarshal<json::List<organizationSummary>>(resp->body);
  if (!list) return std::unexpected(list.error());
  return std::vector<organizationSummary>(list->begin(), list->end());
}

Result<std::string> resolveOrganizationID(const std::string& backendURL, const std::string& token,
                                          const std::string& slug) {
  auto list = listOrganizations(backendURL, token);
  if (!list) return std::unexpected(list.error());
  for (const auto& o : *list) {
    if (o.slug == slug) return o.id;
  }
  return Fail(Sprintf("organization %q not found for current user", slug));
}

Result<std::string> resolveOrganizationSlug(const std::string& backendURL, const std::string& token,
                                            const std::string& id) {
  auto list = listOrganizations(backendURL, token);
  if (!list) return std::unexpected(list.error());
  for (const auto& o : *list) {
    if (o.id == id) return o.slug;
  }
  return Fail(Sprintf("organization %q not found for current user", id));
}

Result<StoredCredentials> LoginInteractive(const Context& target) {
  // Without libcrypto the challenge digest would be empty: stop before any request.
  if (auto digest = encoding::DigestAvailable(); !digest) return std::unexpected(digest.error());
  auto cfg = loadOidcConfig(target.BackendURL);
  if (!cfg) return std::unexpected(cfg.error());
  auto verifier = randomString(64);
  if (!verifier) return std::unexpected(verifier.error());
  auto state = randomString(32);
  if (!state) return std::unexpected(state.error());

  CallbackServer server;
  auto port = server.Listen(*state);
  if (!port) return std::unexpected(port.error());
  std::string redirect = Sprintf("http://127.0.0.1:%d/auth/callback", *port);
  auto address = authorizeURL(*cfg, redirect, codeChallenge(*verifier), *state);
  if (!address) return std::unexpected(address.error());
  if (auto opened = openBrowser(*address); !opened) {
    std::string text = Sprintf("Open this URL in your browser:\n%s\n", *address);
    core::Current().Err() << text << std::flush;
  }
  auto cb = server.Wait(callbackTimeout());
  if (!cb) return std::unexpected(cb.error());
  if (cb->code.empty() || cb->state != *state) return Fail("authentik login was not confirmed");

  auto tok = exchangeCode(*cfg, cb->code, redirect, *verifier);
  if (!tok) return std::unexpected(tok.error());

  std::string orgID = core::TrimSpace(target.OrganizationID);
  std::string orgSlug = core::TrimSpace(target.OrganizationSlug);
  if (orgID.empty()) {
    auto id = resolveOrganizationID(target.BackendURL, tok->access_token, orgSlug);
    if (!id) return std::unexpected(id.error());
    orgID = *id;
  }
  if (orgSlug.empty()) {
    auto slug = resolveOrganizationSlug(target.BackendURL, tok->access_token, orgID);
    if (!slug) return std::unexpected(slug.error());
    orgSlug = *slug;
  }

  StoredCredentials record;
  record.backendUrl = core::TrimRight(target.BackendURL, "/");
  record.accessToken = tok->access_token;
  record.refreshToken = tok->refresh_token;
  record.organizationId = orgID;
  record.organizationSlug = orgSlug;
  if (tok->expires_in > 0) record.tokenExpiresAt = expiryText(tok->expires_in);
  // The OpenBao members are read and the two files written under one lock,
  // so a save of another process in between is not overwritten with old values.
  auto lock = LockStateFiles();
  if (!lock) return std::unexpected(lock.error());
  if (auto existing = CredentialFile().load(); existing && existing->has_value()) {
    record.openbaoAddr = (*existing)->openbaoAddr;
    record.openbaoToken = (*existing)->openbaoToken;
    record.openbaoNamespace = (*existing)->openbaoNamespace;
  }
  if (auto saved = CredentialFile().save(record); !saved) return std::unexpected(saved.error());
  std::string name = core::TrimSpace(target.Profile);
  if (name.empty()) name = "prod";
  if (auto saved = SaveProfile(name, record); !saved) return std::unexpected(saved.error());
  record.source.kind = CredentialSource::Kind::File;
  return record;
}

Result<std::string> resolveProfileName(const Context* target) {
  if (target != nullptr) {
    if (auto p = core::TrimSpace(target->Profile); !p.empty()) return p;
  }
  if (auto p = core::TrimSpace(GetCommandOverrides().Profile); !p.empty()) return p;
  auto store = LoadProfiles();
  if (!store) return std::unexpected(store.error());
  if (auto p = core::TrimSpace(store->activeProfile); !p.empty()) return p;
  return std::string("prod");
}

Result<StoredCredentials> LoginWithAPIKey(const Context& target, const std::string& key) {
  std::string k = core::TrimSpace(key);
  if (k.empty()) return Fail("api key is required");
  StoredCredentials record;
  record.backendUrl = stringsTrimRight(target.BackendURL);
  if (record.backendUrl.empty()) record.backendUrl = DefaultBackendURL;
  record.apiKey = k;
  record.organizationId = core::TrimSpace(target.OrganizationID);
  record.organizationSlug = core::TrimSpace(target.OrganizationSlug);
  auto lock = LockStateFiles();
  if (!lock) return std::unexpected(lock.error());
  auto name = resolveProfileName(&target);
  if (!name) return std::unexpected(name.error());
  if (auto saved = SaveProfile(*name, record); !saved) return std::unexpected(saved.error());
  if (auto saved = CredentialFile().save(record); !saved) return std::unexpected(saved.error());
  record.source.kind = CredentialSource::Kind::File;
  return record;
}

Result<WorkspaceContext> loadWorkspaceContext(const std::string& path) {
  auto data = core::ReadFile(path);
  if (!data) return Fail(Errorf("read workspace manifest: %w", data.error()));
  auto m = json::Unmarshal<workspaceManifest>(*data);
  if (!m) return Fail(Errorf("parse workspace manifest: %w", m.error()));
  WorkspaceContext ws;
  ws.BackendURL = m->velmora ? m->velmora->backendUrl : "";
  ws.OrganizationID = m->organization ? core::TrimSpace(m->organization->id) : "";
  ws.OrganizationSlug = m->organization ? core::TrimSpace(m->organization->slug) : "";
  if (ws.BackendURL.empty() || (ws.OrganizationID.empty() && ws.OrganizationSlug.empty())) {
    return Fail(Sprintf(
        "workspace.json needs organization.id and velmora.backendUrl (%s; re-sync Terraform configuration)", path));
  }
  ws.ProjectID = m->project.id;
  ws.ProjectName = m->project.name;
  ws.ManifestPath = path;
  return ws;
}

Result<std::string> findWorkspaceManifestPath(const std::string& folder) {
  std::vector<std::string> remembered;
  fs::path dir = fs::absolute(fs::path(folder)).lexically_normal();
  if (dir.has_filename() == false && dir != dir.root_path()) dir = dir.parent_path();
  for (;;) {
    fs::path parent = dir.parent_path();
    const fs::path candidates[] = {dir / ".velmora" / "workspace.json",
                                   parent / "local-configuration" / ".velmora" / "workspace.json"};
    for (const auto& c : candidates) {
      std::error_code ec;
      if (!fs::exists(c, ec)) continue;
      if (loadWorkspaceContext(c.string())) return c.string();
      remembered.push_back(c.string());
    }
    if (parent == dir) break;
    dir = parent;
  }
  if (!remembered.empty()) {
    return Fail(Sprintf(
        "workspace.json needs organization.id and velmora.backendUrl (checked: %s; re-sync Terraform configuration)",
        core::Join(remembered, ", ")));
  }
  return Fail("workspace.json not found (open the project workspace root)");
}

Result<WorkspaceContext> ResolveWorkspaceContext(const std::string& folder) {
  auto path = findWorkspaceManifestPath(folder);
  if (!path) return std::unexpected(path.error());
  return loadWorkspaceContext(*path);
}

Result<std::string> ResolveGroupRoot(const std::string& folder) {
  auto path = findWorkspaceManifestPath(folder);
  if (!path) return std::unexpected(path.error());
  fs::path holder = fs::path(*path).parent_path().parent_path();
  if (holder.filename() == "local-configuration") holder = holder.parent_path();
  return holder.string();
}

}  // namespace vel::auth
