// One sign-in, one token chain: a developer's day through the binary against
// a certified OpenID Connect provider (oidc-provider) that rotates refresh
// tokens, takes a spent one presented again as theft and revokes the whole
// grant, and issues access tokens of a few seconds. The fake backend and its
// OpenBao token broker accept only access tokens the provider still takes;
// the platform commands, the secrets commands (the stand-in sops), the
// pre-commit gate in a real `git commit` and the tool server share the one
// sign-in that `secrets login` made in the browser (a scripted opener that
// fills the provider's login and consent pages).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"
#include "core/context.h"
#include "httpclient/httpclient.h"

namespace vel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::EnvMap;
using support::FakeBroker;
using support::FakeServer;
using support::LoggedRequest;
using support::Reply;
using support::RunResult;
using support::TempHome;

constexpr int kAccessTokenSeconds = 5;
const std::string kOpenBao = "http://127.0.0.1:8200";  // what the stand-in sops takes as the server
const std::string kNamespace = "org-acme";
const std::string kSopsYaml =
    "creation_rules:\n"
    "    - path_regex: .*\\.yaml$\n"
    "      encrypted_regex: ^(.*password.*)$\n"
    "      hc_vault_transit_uri: gitops-sops\n";
const std::string kSecrets = "app:\n    name: demo\n    db_password: hunter2\n";
const std::string kExpired = "session expired — run: vel login";
const std::string kSecretsExpired = "session expired — run: vel secrets login";

// tests/peers/rotating-oidc-provider.mjs on 127.0.0.1.
class Provider {
 public:
  Provider() {
    std::string node = support::LookPath("node");
    if (node.empty()) return;
    std::string script = (support::TestsDir() / "peers" / "rotating-oidc-provider.mjs").string();
    peer_ = std::make_unique<support::Child>(node, std::vector<std::string>{script, std::to_string(kAccessTokenSeconds)},
                                             support::ProcessEnv());
    if (!peer_->Pump([](const std::string& out) { return out.find('\n') != std::string::npos; }, 30s)) return;
    issuer_ = peer_->out.substr(0, peer_->out.find('\n'));
  }
  ~Provider() {
    if (!peer_) return;
    peer_->CloseInput();
    peer_->Wait(10s);
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;

  const std::string& Issuer() const { return issuer_; }
  std::string Log() const { return peer_ ? peer_->err : ""; }

  // Whether the provider still takes the bearer token: its userinfo address.
  bool Accepts(const std::string& authorization) const {
    return Send("GET", "/me", {{"Authorization", authorization}}).status == 200;
  }
  // Moves the provider's clock past the life of every access token issued so far.
  void ExpireAccessTokens() const {
    EXPECT_EQ(Send("POST", "/test/advance?seconds=" + std::to_string(kAccessTokenSeconds + 1)).status, 200);
  }
  // What the provider counted (refreshes, invalidGrant, revokedGrants, ...).
  std::int64_t Count(std::string_view name) const {
    auto doc = json::Parse(Send("GET", "/test/counts").body);
    const json::Value* v = doc ? doc->Find(name) : nullptr;
    EXPECT_TRUE(v != nullptr && v->IsNumber()) << name;
    return v != nullptr && v->IsNumber() ? std::strtoll(v->AsString().c_str(), nullptr, 10) : -1;
  }
  // A refresh with a token kept from before, as a stolen copy would be sent.
  httpclient::Response Spend(const std::string& refreshToken) const {
    return Send("POST", "/token", {{"Content-Type", "application/x-www-form-urlencoded"}},
                httpclient::FormEncode(
                    {{"client_id", "vel-cli"}, {"grant_type", "refresh_token"}, {"refresh_token", refreshToken}}));
  }

 private:
  httpclient::Response Send(const std::string& method, const std::string& path, httpclient::Headers headers = {},
                            std::string body = {}) const {
    httpclient::Request req;
    req.method = method;
    req.url = issuer_ + path;
    req.headers = std::move(headers);
    req.body = std::move(body);
    // Plain http on loopback: no proxy or certificate variables apply.
    auto resp = httpclient::Do(req, [](std::string_view) -> std::optional<std::string> { return std::nullopt; });
    EXPECT_TRUE(resp) << (resp ? "" : resp.error().Message());
    return resp ? std::move(*resp) : httpclient::Response{};
  }

  std::unique_ptr<support::Child> peer_;
  std::string issuer_;
};

// `vel mcp serve` kept running, called tool by tool over its standard streams.
class ToolServer {
 public:
  explicit ToolServer(const EnvMap& env) : child_(support::VelBinary(), {"mcp", "serve"}, env) {
    EXPECT_TRUE(child_.Started()) << child_.StartError();
    Request(R"("method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},)"
            R"("clientInfo":{"name":"t","version":"1"}})");
    child_.Send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n");
  }
  ~ToolServer() {
    child_.CloseInput();
    EXPECT_EQ(child_.Wait(20s), 0) << child_.err;
    EXPECT_EQ(child_.err.find("Sanitizer"), std::string::npos) << child_.err;
  }
  ToolServer(const ToolServer&) = delete;
  ToolServer& operator=(const ToolServer&) = delete;

  struct Answer {
    bool isError = true;
    std::string text;
  };
  Answer Call(const std::string& tool) {
    auto result = Request(R"("method":"tools/call","params":{"name":")" + tool + R"(","arguments":{}})");
    const json::Value* content = result.Find("content");
    if (content == nullptr || content->Items().empty()) return {true, "no content"};
    const json::Value* isError = result.Find("isError");
    return {isError != nullptr && isError->AsBool(), TextAt(content->Items()[0], {"text"})};
  }

 private:
  // Sends one request and gives its result member.
  json::Value Request(const std::string& members) {
    const int id = next_++;
    const std::string head = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + ",";
    child_.Send(head + members + "}\n");
    std::string line;
    auto answered = [&](const std::string& out) {
      auto at = out.find(head);
      auto end = at == std::string::npos ? at : out.find('\n', at);
      if (end == std::string::npos) return false;
      line = out.substr(at, end - at);
      return true;
    };
    EXPECT_TRUE(child_.Pump(answered, 60s)) << "no answer to request " << id << "; stderr:\n" << child_.err;
    auto doc = json::Parse(line);
    const json::Value* result = doc ? doc->Find("result") : nullptr;
    EXPECT_NE(result, nullptr) << line;
    return result != nullptr ? *result : json::Value();
  }

  support::Child child_;
  int next_ = 0;
};

class OneSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = NodePeersMissing(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_FALSE(support::VelBinary().empty()) << "VEL_BINARY is not set; run the test through ctest";
    git_ = support::LookPath("git");
    ASSERT_FALSE(git_.empty()) << "git is needed for the repository";
    provider_ = std::make_unique<Provider>();
    ASSERT_FALSE(provider_->Issuer().empty()) << "the OpenID provider did not start";

    backend_ = std::make_unique<FakeServer>();
    // The provider gives a refresh token for offline_access only when consent is asked for.
    json::Value cfg = json::Value::Object();
    cfg.Set("authorizeUrl", provider_->Issuer() + "/auth?prompt=consent");
    cfg.Set("tokenUrl", provider_->Issuer() + "/token");
    cfg.Set("clientId", "vel-cli");
    cfg.Set("scope", "openid offline_access");
    backend_->Always("GET", "/auth/oidc/config?native=1", 200, json::Write(cfg, {.indent = 0}));
    const Provider* provider = provider_.get();
    auto guarded = [provider](std::string body) {
      return [provider, body](const LoggedRequest& r) {
        return provider->Accepts(r.Header("Authorization")) ? Reply{200, body, {}} : Reply{401, "invalid token\n", {}};
      };
    };
    backend_->On("GET", "/my/organizations", guarded(R"([{"id":"o1","slug":"acme","name":"Acme"}])"));
    backend_->On("GET", "/auth/me", guarded(R"({"id":"u1","username":"ann","email":"ann@example.test","name":"Ann"})"));
    broker_ = std::make_unique<FakeBroker>(*backend_, "o1", kOpenBao, kNamespace);
    broker_->AcceptWhen([provider](const std::string& authorization) { return provider->Accepts(authorization); });
    broker_->RecordIssuedIn((Scenario() / "token").string());

    support::WriteFile(Scenario() / "server", kOpenBao);
    support::WriteFile(Scenario() / "namespace", kNamespace);
    support::WriteFile(home_.Home() / "work" / "demo" / ".velmora" / "workspace.json",
                       R"({"organization":{"id":"o1","slug":"acme"},"velmora":{"backendUrl":")" + backend_->URL() +
                           R"("},"project":{"id":"p1","name":"demo"}})");
    fs::create_directories(Repo());
    Git({"init", "-q", "-b", "main", Repo().string()});
    Git({"config", "user.email", "dev@example.test"});
    Git({"config", "user.name", "Dev"});
    support::WriteFile(Repo() / ".sops.yaml", kSopsYaml);
    Git({"add", ".sops.yaml"});
    Git({"commit", "-q", "-m", "base"});
    auto hooks = Vel({"git", "hooks", "install"});
    ASSERT_EQ(hooks.status, 0) << hooks.err;
  }

  void TearDown() override {
    if (HasFailure() && provider_) std::cerr << "provider's log:\n" << provider_->Log();
  }

  fs::path Scenario() const { return home_.Home() / "scenario"; }
  fs::path Repo() const { return home_.Home() / "work" / "demo" / "gitops-configuration"; }

  EnvMap Env() const {
    EnvMap env = home_.Env();
    env["PATH"] = std::string(VEL_SOPS_STANDIN_DIR) + ":" + (support::TestsDir() / "peers" / "consenting-browser").string() +
                  ":" + fs::path(support::VelBinary()).parent_path().string() + ":/usr/bin:/bin";
    env["VEL_SOPS_STANDIN"] = Scenario().string();
    return env;
  }
  // The tool in the repository, as the developer runs it.
  RunResult Vel(const std::vector<std::string>& args) const {
    auto r = support::RunBinary(support::VelBinary(), args, Env(), "", 60s, Repo().string());
    EXPECT_FALSE(r.timedOut) << "vel timed out; stderr:\n" << r.err;
    ExpectNoSanitizerReport(r);
    return r;
  }
  std::string Git(const std::vector<std::string>& args) const {
    auto r = support::RunBinary(git_, args, Env(), "", 60s, Repo().string());
    EXPECT_EQ(r.status, 0) << "git " << args.front() << ": " << r.err;
    return r.out;
  }
  // A plaintext secrets file staged and committed through the shared hook.
  RunResult Commit(const std::string& value) const {
    support::WriteFile(Repo() / "configurations" / "prod" / "custom.yaml",
                       "app:\n    name: demo\n    db_password: " + value + "\n");
    Git({"add", "configurations/prod/custom.yaml"});
    auto r = support::RunBinary(git_, {"commit", "-q", "-m", "secret " + value}, Env(), "", 60s, Repo().string());
    ExpectNoSanitizerReport(r);
    return r;
  }

  // The refresh token of the credentials file, after checking that the active
  // profile holds the same pair.
  std::string OnePairEverywhere() const {
    auto creds = ReadDocument(CredentialsFile(home_));
    auto store = ReadDocument(ProfilesFile(home_));
    EXPECT_EQ(TextAt(store, {"activeProfile"}), "prod");
    for (const char* member : {"accessToken", "refreshToken", "tokenExpiresAt"}) {
      EXPECT_FALSE(TextAt(creds, {member}).empty()) << member;
      EXPECT_EQ(TextAt(store, {"profiles", "prod", member}), TextAt(creds, {member})) << member;
    }
    return TextAt(creds, {"refreshToken"});
  }

  void ExpectWhoami(const RunResult& r) const {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "User: Ann (ann@example.test)\nOrganization: acme (o1)\nBackend: " + backend_->URL() + "\n");
  }
  void ExpectTool(const ToolServer::Answer& a) const {
    EXPECT_FALSE(a.isError) << a.text;
    EXPECT_NE(a.text.find(R"("email": "ann@example.test")"), std::string::npos) << a.text;
  }

  TempHome home_;
  std::string git_;
  std::unique_ptr<Provider> provider_;  // before the backend, whose handlers ask it
  std::unique_ptr<FakeServer> backend_;
  std::unique_ptr<FakeBroker> broker_;
};

TEST_F(OneSignIn, EveryCommandSucceedsWithOneRefreshPerExpiry) {
  auto login = Vel({"secrets", "login"});
  ASSERT_EQ(login.status, 0) << login.err;
  EXPECT_EQ(provider_->Count("logins"), 1);
  std::string refresh = OnePairEverywhere();
  EXPECT_EQ(TextAt(ReadDocument(CredentialsFile(home_)), {"openbaoToken"}), broker_->Issued().back());

  ToolServer tools(Env());
  ExpectTool(tools.Call("platform_whoami"));
  ExpectWhoami(Vel({"whoami"}));
  EXPECT_EQ(provider_->Count("refreshes"), 0);

  // Each expiry: the first command that meets it refreshes, every copy of
  // the sign-in takes the new pair, and the others use it.
  int expiries = 0;
  auto expire = [&] {
    provider_->ExpireAccessTokens();
    ++expiries;
  };
  auto refreshedOnce = [&](const char* step) {
    EXPECT_EQ(provider_->Count("refreshes"), expiries) << step;
    std::string now = OnePairEverywhere();
    EXPECT_NE(now, refresh) << step;
    refresh = now;
  };

  expire();
  ExpectWhoami(Vel({"whoami"}));
  refreshedOnce("whoami");
  support::WriteFile(Repo() / "x.yaml", kSecrets);
  auto encrypt = Vel({"secrets", "encrypt", "x.yaml"});
  EXPECT_EQ(encrypt.status, 0) << encrypt.err;
  EXPECT_NE(support::ReadFile(Repo() / "x.yaml").find("db_password: ENC["), std::string::npos);
  ExpectWhoami(Vel({"whoami"}));
  ExpectTool(tools.Call("platform_whoami"));
  EXPECT_EQ(provider_->Count("refreshes"), expiries);

  // The tool server refreshes; the next command and the gate use its pair.
  expire();
  ExpectTool(tools.Call("platform_whoami"));
  refreshedOnce("tool call");
  ExpectWhoami(Vel({"whoami"}));
  auto commit = Commit("first");
  EXPECT_EQ(commit.status, 0) << commit.err;
  EXPECT_NE(Git({"show", "HEAD:configurations/prod/custom.yaml"}).find("db_password: ENC["), std::string::npos);
  EXPECT_EQ(provider_->Count("refreshes"), expiries);

  // The gate's secrets session refreshes; the tool server and whoami use its pair.
  expire();
  commit = Commit("second");
  EXPECT_EQ(commit.status, 0) << commit.err;
  refreshedOnce("gate");
  ExpectTool(tools.Call("platform_whoami"));
  ExpectWhoami(Vel({"whoami"}));
  EXPECT_EQ(provider_->Count("refreshes"), expiries);

  for (std::size_t processes : {2u, 10u}) {
    SCOPED_TRACE(processes);
    expire();
    std::vector<RunResult> runs(processes);
    std::vector<std::thread> threads;
    for (auto& r : runs) threads.emplace_back([&] { r = Vel({"whoami"}); });
    for (auto& t : threads) t.join();
    for (const auto& r : runs) ExpectWhoami(r);
    refreshedOnce("concurrent whoami");
  }

  expire();
  support::WriteFile(Repo() / "x.yaml", kSecrets);
  encrypt = Vel({"secrets", "encrypt", "x.yaml"});
  EXPECT_EQ(encrypt.status, 0) << encrypt.err;
  refreshedOnce("secrets encrypt");
  ExpectTool(tools.Call("platform_whoami"));
  ExpectWhoami(Vel({"whoami"}));
  EXPECT_EQ(provider_->Count("refreshes"), expiries);

  auto logout = Vel({"logout"});
  EXPECT_EQ(logout.status, 0) << logout.err;
  EXPECT_EQ(logout.err, "✅ Platform credentials cleared.\n");
  EXPECT_FALSE(fs::exists(CredentialsFile(home_)));

  EXPECT_EQ(provider_->Count("invalidGrant"), 0);
  EXPECT_EQ(provider_->Count("revokedGrants"), 0);
  EXPECT_EQ(provider_->Count("consumed"), expiries);
}

// A refresh token spent twice makes the provider revoke the grant: every way
// in ends with its session-expired text instead of an HTTP error.
TEST_F(OneSignIn, ARevokedGrantEndsInTheSessionExpiredTexts) {
  ASSERT_EQ(Vel({"secrets", "login"}).status, 0);
  const std::string first = OnePairEverywhere();
  provider_->ExpireAccessTokens();
  ExpectWhoami(Vel({"whoami"}));
  ASSERT_NE(OnePairEverywhere(), first);

  auto stolen = provider_->Spend(first);
  EXPECT_EQ(stolen.status, 400);
  EXPECT_NE(stolen.body.find(R"("error":"invalid_grant")"), std::string::npos) << stolen.body;
  ASSERT_EQ(provider_->Count("revokedGrants"), 1);

  auto whoami = Vel({"whoami"});
  EXPECT_EQ(whoami.status, 1);
  EXPECT_EQ(whoami.err, "❌ " + kExpired + "\n");
  support::WriteFile(Repo() / "x.yaml", kSecrets);
  auto encrypt = Vel({"secrets", "encrypt", "x.yaml"});
  EXPECT_EQ(encrypt.status, 1);
  EXPECT_TRUE(encrypt.err.ends_with("❌ " + kSecretsExpired + "\n")) << encrypt.err;
  EXPECT_EQ(support::ReadFile(Repo() / "x.yaml"), kSecrets);
  auto commit = Commit("blocked");
  EXPECT_EQ(commit.status, 1);
  EXPECT_NE(commit.err.find("❌ " + kSecretsExpired + "\n"), std::string::npos) << commit.err;
  EXPECT_EQ(Git({"rev-list", "--count", "HEAD"}), "1\n");
  {
    ToolServer tools(Env());
    auto answer = tools.Call("platform_whoami");
    EXPECT_TRUE(answer.isError);
    EXPECT_EQ(answer.text, kExpired);
  }
  // Each refused refresh was one invalid_grant; none of them revoked anything more.
  EXPECT_EQ(provider_->Count("revokedGrants"), 1);
}

#ifndef _WIN32
// A refresh killed (SIGKILL) at each opening, sync, naming, rename and removal
// in the folder of its saves, by strace's fault injection into `vel whoami` as it refreshes
// the active profile's expired token. From the moment anything of the
// refresh's outcome is on disk, whoami, `secrets encrypt` (which reads the
// credentials file alone) and a tool call all succeed and the provider revokes
// nothing. A kill before that, while the answer is only in memory, loses the
// new pair: rotation makes that one inherent, and the table shows it too.
// A CTest entry of its own: a sign-in and four runs for each of some twenty kill points.
class KilledRefresh : public OneSignIn {};

TEST_F(KilledRefresh, AtAnyStepLeavesNoCopyWithTheSpentToken) {
  const std::string strace = support::LookPath("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  const fs::path kept = VelDir(home_) / "token-refresh.json";
  struct Row {
    std::string point, after;
    bool outOfStep, keptRecord;
    std::int64_t revoked;
    std::string results;
  };
  std::vector<Row> table;
  // Each save opens an unnamed file in the folder (the sanitizers' own writes
  // make write itself no count), writes and syncs it, names it and renames it
  // into place; the record then goes.
  for (const char* call : {"openat", "fsync", "linkat", "rename", "unlink"}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(call) + " #" + std::to_string(n));
      ASSERT_EQ(Vel({"secrets", "login"}).status, 0);
      const std::string spent = OnePairEverywhere();
      ASSERT_FALSE(fs::exists(kept));
      provider_->ExpireAccessTokens();
      const std::int64_t revokedBefore = provider_->Count("revokedGrants");

      const fs::path log = home_.Home() / "strace.log";
      // LeakSanitizer cannot run under a tracer.
      EnvMap traced = Env();
      traced["ASAN_OPTIONS"] = traced["ASAN_OPTIONS"] + ":detect_leaks=0";
      std::vector<std::string> args = {"-o", log.string(), "-y"};
      if (std::string(call) == "openat") args.insert(args.end(), {"-P", VelDir(home_).string()});  // the folder only
      args.insert(args.end(), {"-e", std::string("trace=") + call, "-e",
                               std::string("inject=") + call + ":signal=KILL:when=" + std::to_string(n),
                               support::VelBinary(), "whoami"});
      auto run = support::RunBinary(strace, args, traced, "", 60s, Repo().string());
      ASSERT_FALSE(run.timedOut);
      const std::string trace = support::ReadFile(log);
      if (trace.find("+++ killed by SIGKILL") == std::string::npos) {
        ExpectWhoami(run);  // past the last such call: the refresh ran to its end
        break;
      }
      // The call it died in, as strace wrote it last, with the folder's path shortened.
      std::string point = trace.substr(0, trace.find(" = ?"));
      point = point.substr(point.rfind('\n') == std::string::npos ? 0 : point.rfind('\n') + 1);
      for (std::size_t at; (at = point.find(VelDir(home_).string())) != std::string::npos;) {
        point.replace(at, VelDir(home_).string().size(), "vel");
      }
      for (std::size_t at; (at = point.find(Repo().string())) != std::string::npos;)
        point.replace(at, Repo().string().size(), "repo");
      const auto creds = ReadDocument(CredentialsFile(home_));
      const auto store = ReadDocument(ProfilesFile(home_));
      const std::string inFile = TextAt(creds, {"refreshToken"});
      const std::string inProfile = TextAt(store, {"profiles", "prod", "refreshToken"});
      Row row{"#" + std::to_string(n) + " " + point,
              "file " + std::string(inFile == spent ? "spent" : "new") + ", profile " +
                  (inProfile == spent ? "spent" : "new"),
              inFile != inProfile,
              fs::exists(kept),
              0,
              ""};
      const bool anythingKept = row.keptRecord || inFile != spent || inProfile != spent;

      auto whoami = Vel({"whoami"});
      support::WriteFile(Repo() / "x.yaml", kSecrets);
      auto encrypt = Vel({"secrets", "encrypt", "x.yaml"});
      ToolServer::Answer tool;
      {
        ToolServer tools(Env());
        tool = tools.Call("platform_whoami");
      }
      row.revoked = provider_->Count("revokedGrants") - revokedBefore;
      row.results = std::string("whoami ") + (whoami.status == 0 ? "ok" : "failed") + ", encrypt " +
                    (encrypt.status == 0 ? "ok" : "failed") + ", tool " + (tool.isError ? "failed" : "ok");
      if (anythingKept) {
        EXPECT_EQ(row.revoked, 0);
        ExpectWhoami(whoami);
        EXPECT_EQ(encrypt.status, 0) << encrypt.err;
        ExpectTool(tool);
      }
      table.push_back(row);
    }
  }
  std::cout << "kill point | files after the kill | out of step | record kept | revoked grants | then\n";
  for (const Row& r : table) {
    std::cout << r.point << " | " << r.after << " | " << (r.outOfStep ? "yes" : "no") << " | "
              << (r.keptRecord ? "yes" : "no") << " | " << r.revoked << " | " << r.results << "\n";
  }
  // Every kind of call was met on the refresh's way: the table covers its saves.
  EXPECT_GE(table.size(), 9u);
}
#endif

}  // namespace
}  // namespace vel::e2e
