/*
 * Signs a user in to the backend and works out which backend and organization a command targets.
 * LoginInteractive runs the browser sign-in: it checks the state files, loads the OIDC settings,
 * opens a local callback server, sends the browser to an authorize address carrying a PKCE
 * challenge, trades the returned code for tokens and fills a missing organization id or slug from
 * the user's organizations. LoginWithAPIKey builds a record from a key with no request. Both save
 * through saveSignIn under the state lock. ResolveContext and ResolveGroupRoot find the workspace
 * manifest by walking up from a folder.
 */
#include "auth/login.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>

#include "auth/browser.h"
#include "core/context.h"
#include "core/format.h"
#include "core/fspath.h"
#include "core/fsutil.h"
#include "core/strings.h"
#include "encoding/encoding.h"
#include "executil/executil.h"
#include "httpclient/httpclient.h"
#include "httpclient/transport.h"
#include "json/record_impl.h"
#include "json/value.h"

namespace vel::auth {

VEL_JSON_CODEC(organizationSummary)

namespace {

namespace fs = std::filesystem;

using Query = std::vector<std::pair<std::string, std::string>>;

// Drops every pair already under key, then appends the new one, so a key given twice in the
// configured address ends up once. For example, scope=a&scope=b with scope set to c leaves only
// scope=c.
void SetParam(Query& q, const std::string& key, const std::string& value) {
  q.erase(std::remove_if(q.begin(), q.end(), [&](const auto& kv) { return kv.first == key; }), q.end());
  q.emplace_back(key, value);
}

#define VEL_AUTH_WORKSPACE_MANIFEST_PROJECT_MEMBERS(X) \
  X(std::string, id, Always)                           \
  X(std::string, name, Always)
struct workspaceManifestProject {
  VEL_JSON_MEMBERS(VEL_AUTH_WORKSPACE_MANIFEST_PROJECT_MEMBERS)
};
VEL_JSON_RECORD(workspaceManifestProject, VEL_AUTH_WORKSPACE_MANIFEST_PROJECT_MEMBERS)
VEL_JSON_CODEC(workspaceManifestProject)

#define VEL_AUTH_WORKSPACE_MANIFEST_ORGANIZATION_MEMBERS(X) \
  X(std::string, id, Always)                                \
  X(std::string, slug, Always)
struct workspaceManifestOrganization {
  VEL_JSON_MEMBERS(VEL_AUTH_WORKSPACE_MANIFEST_ORGANIZATION_MEMBERS)
};
VEL_JSON_RECORD(workspaceManifestOrganization, VEL_AUTH_WORKSPACE_MANIFEST_ORGANIZATION_MEMBERS)
VEL_JSON_CODEC(workspaceManifestOrganization)

#define VEL_AUTH_WORKSPACE_MANIFEST_VELMORA_MEMBERS(X) \
  X(std::string, backendUrl, Always)
struct workspaceManifestVelmora {
  VEL_JSON_MEMBERS(VEL_AUTH_WORKSPACE_MANIFEST_VELMORA_MEMBERS)
};
VEL_JSON_RECORD(workspaceManifestVelmora, VEL_AUTH_WORKSPACE_MANIFEST_VELMORA_MEMBERS)
VEL_JSON_CODEC(workspaceManifestVelmora)

#define VEL_AUTH_WORKSPACE_MANIFEST_LAYOUT_MEMBERS(X) \
  X(std::string, localConfigurationPath, Always)      \
  X(std::string, manifestPath, Always)
struct workspaceManifestLayout {
  VEL_JSON_MEMBERS(VEL_AUTH_WORKSPACE_MANIFEST_LAYOUT_MEMBERS)
};
VEL_JSON_RECORD(workspaceManifestLayout, VEL_AUTH_WORKSPACE_MANIFEST_LAYOUT_MEMBERS)
VEL_JSON_CODEC(workspaceManifestLayout)

#define VEL_AUTH_WORKSPACE_MANIFEST_MEMBERS(X)                            \
  X(workspaceManifestProject, project, Always)                            \
  X(std::optional<workspaceManifestOrganization>, organization, Nullable) \
  X(std::optional<workspaceManifestVelmora>, velmora, Nullable)           \
  X(workspaceManifestLayout, workspaceLayout, Always)
struct workspaceManifest {
  // organization and velmora may be absent or null in the file; loadWorkspaceContext reads either
  // one missing as empty strings and then refuses the manifest.
  VEL_JSON_MEMBERS(VEL_AUTH_WORKSPACE_MANIFEST_MEMBERS)
};
VEL_JSON_RECORD(workspaceManifest, VEL_AUTH_WORKSPACE_MANIFEST_MEMBERS)
VEL_JSON_CODEC(workspaceManifest)

}  // namespace

// Each field comes from the first source that has it: the argument, then its VEL_* variable, then
// the workspace manifest. Every value is trimmed of spaces.
Result<Context> ResolveContext(const std::string& backendURL, const std::string& organizationID,
                               const std::string& organizationSlug, const std::string& profile,
                               const std::string& folder, const core::Context& env) {
  Context t{core::TrimSpace(backendURL), core::TrimSpace(organizationID), core::TrimSpace(organizationSlug),
            core::TrimSpace(profile)};
  if (t.BackendURL.empty()) t.BackendURL = core::TrimSpace(env.Getenv("VEL_BACKEND_URL"));
  if (t.OrganizationSlug.empty()) t.OrganizationSlug = core::TrimSpace(env.Getenv("VEL_ORG_SLUG"));
  if (t.OrganizationID.empty()) t.OrganizationID = core::TrimSpace(env.Getenv("VEL_ORG_ID"));
  if (t.Profile.empty()) t.Profile = core::TrimSpace(env.Getenv("VEL_PROFILE"));
  // The manifest is read only when the backend is still empty or both organization fields are. Its
  // failure then fails the whole call, even if a backend was given. With a backend argument and no
  // organization set anywhere, a missing workspace.json is an error.
  if (t.BackendURL.empty() || (t.OrganizationID.empty() && t.OrganizationSlug.empty())) {
    std::string dir = folder;
    // An empty folder means the working directory.
    if (dir.empty()) {
      auto wd = env.Getwd();
      if (!wd) return Fail(wd.error());
      dir = std::move(*wd);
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
  // Trailing slashes go, so host/api// becomes host/api. A backend of only slashes becomes empty
  // here and falls back to DefaultBackendURL.
  t.BackendURL = core::TrimRight(t.BackendURL, "/");
  if (t.BackendURL.empty()) t.BackendURL = DefaultBackendURL;
  if (t.OrganizationID.empty() && t.OrganizationSlug.empty()) return Fail("organization id or slug is required");
  return t;
}

// Base64url of n random bytes is longer than n characters (four per three bytes), so cutting back
// to n keeps n characters from that alphabet. 64 bytes give more than 64 characters and keep
// exactly 64.
Result<std::string> randomString(std::size_t n) {
  auto bytes = encoding::RandomBytes(n);
  if (!bytes) return std::unexpected(bytes.error());
  std::string s = encoding::Base64URL(*bytes);
  if (s.size() > n) s.resize(n);
  return s;
}

// The S256 challenge that authorizeURL announces: base64url of the SHA-256 digest of the verifier.
// The token request later proves it by sending the verifier itself.
Result<std::string> codeChallenge(const std::string& verifier) {
  auto digest = encoding::SHA256(verifier);
  if (!digest) return std::unexpected(digest.error());
  return encoding::Base64URL(*digest);
}

// The fragment is cut off first and the query second, so a '?' inside the fragment is not taken
// for the query. For …/authorize?prompt=login#x, prompt=login is kept, the seven sign-in
// parameters are added or replace same-named ones, and #x goes back on the end.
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
  auto query = httpclient::ParseQuery(rawQuery);
  if (!query) return Fail(Errorf("parse %q: %w", cfg.authorizeUrl, query.error()));
  SetParam(*query, "client_id", cfg.clientId);
  SetParam(*query, "redirect_uri", redirect);
  SetParam(*query, "response_type", "code");
  SetParam(*query, "scope", cfg.scope);
  SetParam(*query, "code_challenge", challenge);
  SetParam(*query, "code_challenge_method", "S256");
  SetParam(*query, "state", state);
  // Sorting by key gives one fixed parameter order. Being stable, it keeps same-named parameters
  // from the configured query in their order.
  std::stable_sort(query->begin(), query->end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return base + "?" + httpclient::FormEncode(*query) + fragment;
}

// Tries to open the address in a browser and prints it when that cannot start. It then waits until
// the deadline for the server's next callback. The server is stopped on both the success and the
// timeout path.
Result<callbackResult> awaitCallback(CallbackServer& server, executil::Runner& runner, const std::string& address,
                                     std::chrono::milliseconds timeout, std::ostream& err) {
  // The address comes from the backend: shown escaped, on its one line.
  auto showAddress = [&] { err << SprintfLine("Open this URL in your browser:\n%s\n", address) << std::flush; };
  std::unique_ptr<executil::Process> opener;
  if (auto started = openBrowser(runner, address)) {
    opener = std::move(*started);
  } else {
    showAddress();
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // While the opener runs, look at it now and then: its end may be a failure.
    auto slice = opener ? std::min(left, std::chrono::milliseconds(100)) : left;
    if (auto got = server.Next(slice)) {
      server.Stop();
      return *got;
    }
    if (opener) {
      // A zero wait only asks whether the opener has ended. An end that failed or did not finish
      // Ok means no browser showed the page, so the address is printed.
      if (auto end = opener->WaitFor(std::chrono::milliseconds(0))) {
        // A headless or remote session: the opener ran but no browser shows the page.
        if (!*end || !(*end)->Ok()) showAddress();
        // Dropping the opener means it is checked only once. Later waits then use the whole time
        // left instead of 100 ms slices.
        opener.reset();
      }
    }
  }
  server.Stop();
  return Fail("login timed out");
}

// Sends the code with the verifier that matches the challenge, and the same redirect that the
// authorize address named. An HTTP status of 400 or more, a body that does not parse, and an empty
// access_token are all errors. An empty refresh_token is not.
Result<tokenResponse> exchangeCode(const oidcConfig& cfg, const std::string& code, const std::string& redirect,
                                   const std::string& verifier, const httpclient::Transport& transport) {
  auto answer = postForm(cfg.tokenUrl, {{"client_id", cfg.clientId},
                                        {"code", code},
                                        {"code_verifier", verifier},
                                        {"grant_type", "authorization_code"},
                                        {"redirect_uri", redirect}},
                         transport);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status >= 400) {
    return Fail(Sprintf("token exchange HTTP %d: %s", answer->status, core::ShownBody(answer->body)));
  }
  auto tok = json::Unmarshal<tokenResponse>(answer->body);
  if (!tok) return Fail(AnswerError("POST", cfg.tokenUrl, answer->body, tok.error(), /*showStart=*/false));
  if (tok->access_token.empty()) return Fail("token exchange returned no access_token");
  return tok;
}

Result<std::vector<organizationSummary>> listOrganizations(const std::string& backendURL, const std::string& token,
                                                           const httpclient::Transport& transport) {
  // The secure-address check runs before the bearer token is placed in any request, and before any
  // request is sent.
  std::string url = core::TrimRight(backendURL, "/") + "/my/organizations";
  if (auto secure = httpclient::RequireSecureURL(url); !secure) return std::unexpected(secure.error());
  httpclient::Request req;
  req.method = "GET";
  req.url = url;
  req.headers = {{"Authorization", "Bearer " + token}};
  auto resp = transport.Do(req);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status >= 400) {
    return Fail(Sprintf("organizations HTTP %d: %s", resp->status, core::ShownBody(resp->body)));
  }
  auto list = json::Unmarshal<json::List<organizationSummary>>(resp->body);
  if (!list) return Fail(AnswerError("GET", url, resp->body, list.error()));
  return std::vector<organizationSummary>(list->begin(), list->end());
}

// Returns the id of the first organization whose slug matches exactly. Each call fetches the whole
// list again.
Result<std::string> resolveOrganizationID(const std::string& backendURL, const std::string& token,
                                          const std::string& slug, const httpclient::Transport& transport) {
  auto list = listOrganizations(backendURL, token, transport);
  if (!list) return std::unexpected(list.error());
  for (const auto& o : *list) {
    if (o.slug == slug) return o.id;
  }
  return Fail(Sprintf("organization %q not found for current user", slug));
}

Result<std::string> resolveOrganizationSlug(const std::string& backendURL, const std::string& token,
                                            const std::string& id, const httpclient::Transport& transport) {
  auto list = listOrganizations(backendURL, token, transport);
  if (!list) return std::unexpected(list.error());
  for (const auto& o : *list) {
    if (o.id == id) return o.slug;
  }
  return Fail(Sprintf("organization %q not found for current user", id));
}

// Two checks run before any request. Digest support must exist, or the challenge would be empty.
// The state file places must be usable, so no browser sign-in ends in a save that fails. Then the
// OIDC settings are loaded, the 64-character verifier and 32-character state are made, and the
// callback server listens.
Result<StoredCredentials> LoginInteractive(const Context& target, const BrowserLogin& browser) {
  const httpclient::Transport& transport = *browser.session.transport;
  // Without libcrypto the challenge digest would be empty: stop before any request.
  if (auto digest = encoding::DigestAvailable(); !digest) return std::unexpected(digest.error());
  // Nor sent through the browser to a sign-in that could not be saved.
  if (auto places = checkStateFiles(browser.session.store.dirs); !places) return std::unexpected(places.error());
  auto cfg = loadOidcConfig(target.BackendURL, transport);
  if (!cfg) return std::unexpected(cfg.error());
  auto verifier = randomString(64);
  if (!verifier) return std::unexpected(verifier.error());
  auto state = randomString(32);
  if (!state) return std::unexpected(state.error());

  CallbackServer server;
  auto port = server.Listen(*state);
  if (!port) return std::unexpected(port.error());
  std::string redirect = Sprintf("http://127.0.0.1:%d/auth/callback", *port);
  auto challenge = codeChallenge(*verifier);
  if (!challenge) return std::unexpected(challenge.error());
  auto address = authorizeURL(*cfg, redirect, *challenge, *state);
  if (!address) return std::unexpected(address.error());
  auto cb = awaitCallback(server, browser.runner, *address, browser.callbackTimeout, browser.err);
  if (!cb) return std::unexpected(cb.error());
  // A callback with no code, or with a state other than the one this run sent, is refused.
  if (cb->code.empty() || cb->state != *state) return Fail("authentik login was not confirmed");

  auto tok = exchangeCode(*cfg, cb->code, redirect, *verifier, transport);
  if (!tok) return std::unexpected(tok.error());

  std::string orgID = core::TrimSpace(target.OrganizationID);
  std::string orgSlug = core::TrimSpace(target.OrganizationSlug);
  // At most one organization lookup runs. With only a slug, the id is fetched and the slug step is
  // skipped. With both given, no request is made.
  if (orgID.empty()) {
    auto id = resolveOrganizationID(target.BackendURL, tok->access_token, orgSlug, transport);
    if (!id) return std::unexpected(id.error());
    orgID = *id;
  }
  if (orgSlug.empty()) {
    auto slug = resolveOrganizationSlug(target.BackendURL, tok->access_token, orgID, transport);
    if (!slug) return std::unexpected(slug.error());
    orgSlug = *slug;
  }

  StoredCredentials record;
  record.backendUrl = core::TrimRight(target.BackendURL, "/");
  record.accessToken = tok->access_token;
  record.refreshToken = tok->refresh_token;
  record.organizationId = orgID;
  record.organizationSlug = orgSlug;
  // An expiry is recorded only when the server gives a positive lifetime.
  if (tok->expires_in > 0) record.tokenExpiresAt = expiryText(tok->expires_in, browser.session.now());
  // The OpenBao members are read and the two files written under one lock,
  // so a save of another process in between is not overwritten with old values.
  auto lock = LockStateFiles(browser.session.store.dirs);
  if (!lock) return std::unexpected(lock.error());
  // A load error or a missing credentials file is passed over, and the OpenBao members stay empty.
  if (auto existing = browser.session.store.load(); existing && existing->has_value()) {
    record.openbaoAddr = (*existing)->openbaoAddr;
    record.openbaoToken = (*existing)->openbaoToken;
    record.openbaoNamespace = (*existing)->openbaoNamespace;
  }
  std::string name = core::TrimSpace(target.Profile);
  // An unnamed profile is saved as prod; the profiles file's active profile is not asked here,
  // unlike in resolveProfileName.
  if (name.empty()) name = "prod";
  if (auto saved = saveSignIn(browser.session.store, name, record, SignInOrder::CredentialsFirst); !saved) {
    return std::unexpected(saved.error());
  }
  // Set after the save: the source is not written, and marks where the returned record's tokens
  // now live.
  record.source.kind = CredentialSource::Kind::File;
  return record;
}

// The first non-blank name wins: the target's profile, then the global option, then the profiles
// file's active profile, then prod. A profiles file that fails to load is an error, even though
// prod would otherwise be used.
Result<std::string> resolveProfileName(const Context* target, const std::string& globalProfile,
                                       const core::DirEnv& dirs) {
  if (target != nullptr) {
    if (auto p = core::TrimSpace(target->Profile); !p.empty()) return p;
  }
  if (auto p = core::TrimSpace(globalProfile); !p.empty()) return p;
  auto store = LoadProfiles(dirs);
  if (!store) return std::unexpected(store.error());
  if (auto p = core::TrimSpace(store->activeProfile); !p.empty()) return p;
  return std::string("prod");
}

// Makes no request, so the key is not checked against the backend. The organization fields may
// both stay empty.
Result<StoredCredentials> LoginWithAPIKey(const Context& target, const std::string& key,
                                          const std::string& globalProfile, const CredentialStore& store) {
  std::string k = core::TrimSpace(key);
  if (k.empty()) return Fail("api key is required");
  StoredCredentials record;
  record.backendUrl = stringsTrimRight(target.BackendURL);
  if (record.backendUrl.empty()) record.backendUrl = DefaultBackendURL;
  record.apiKey = k;
  record.organizationId = core::TrimSpace(target.OrganizationID);
  record.organizationSlug = core::TrimSpace(target.OrganizationSlug);
  // The lock is taken first, so the check, the profile-name lookup and the two saves see one
  // unchanged state.
  auto lock = LockStateFiles(store.dirs);
  if (!lock) return std::unexpected(lock.error());
  // Refused by name before the profile name is looked up in a file that is not one.
  if (auto places = checkStateFiles(store.dirs); !places) return std::unexpected(places.error());
  auto name = resolveProfileName(&target, globalProfile, store.dirs);
  if (!name) return std::unexpected(name.error());
  if (auto saved = saveSignIn(store, *name, record, SignInOrder::ProfileFirst); !saved) {
    return std::unexpected(saved.error());
  }
  record.source.kind = CredentialSource::Kind::File;
  return record;
}

// Accepts the manifest only with a backend and an organization id or slug. The organization values
// are trimmed of spaces; backendUrl is used as written.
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

// Starts at the absolute, normalized folder and climbs to the root. At each level it tries
// dir/.velmora/workspace.json, then the sibling
// parent/local-configuration/.velmora/workspace.json. The first one that loadWorkspaceContext
// accepts wins. Ones that exist but fail to load are listed in the error.
Result<std::string> findWorkspaceManifestPath(const std::string& folder) {
  std::vector<std::string> remembered;
  fs::path dir = fs::absolute(core::FsPath(folder)).lexically_normal();
  // A folder given with a trailing separator normalizes to an empty filename. Its parent_path is
  // then the folder itself, so /w/p/ is searched as /w/p.
  if (dir.has_filename() == false && dir != dir.root_path()) dir = dir.parent_path();
  for (;;) {
    fs::path parent = dir.parent_path();
    const fs::path candidates[] = {dir / ".velmora" / "workspace.json",
                                   parent / "local-configuration" / ".velmora" / "workspace.json"};
    for (const auto& c : candidates) {
      std::error_code ec;
      if (!fs::exists(c, ec)) continue;
      const std::string text = core::PathText(c);
      if (loadWorkspaceContext(text)) return text;
      remembered.push_back(text);
    }
    // At the root the parent is the directory itself, so the root's own candidates are tried once
    // and the loop ends.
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

// The found manifest is read and parsed a second time here. A file changed between the two reads
// can still fail.
Result<WorkspaceContext> ResolveWorkspaceContext(const std::string& folder) {
  auto path = findWorkspaceManifestPath(folder);
  if (!path) return std::unexpected(path.error());
  return loadWorkspaceContext(*path);
}

// The group root is the folder holding .velmora, or that folder's parent when it is named
// local-configuration. /g/local-configuration/.velmora/workspace.json gives /g, and
// /g/p/.velmora/workspace.json gives /g/p.
Result<std::string> ResolveGroupRoot(const std::string& folder) {
  auto path = findWorkspaceManifestPath(folder);
  if (!path) return std::unexpected(path.error());
  fs::path holder = core::FsPath(*path).parent_path().parent_path();
  if (holder.filename() == "local-configuration") holder = holder.parent_path();
  return core::PathText(holder);
}

}  // namespace vel::auth
