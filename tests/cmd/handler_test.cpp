// The dependencies a command is built with are the ones it uses: a tree built
// with its own Deps reaches the backend through the client and the transport
// they give, with no credentials anywhere in the environment or on disk.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/credentials.h"
#include "cliupdate/cliupdate.h"
#include "cmd/handler.h"
#include "cmd/root.h"
#include "core/context.h"
#include "encoding/encoding.h"
#include "platform/platform.h"
#include "support/credentials.h"
#include "support/support.h"
#include "velapi/client.h"

namespace vel::cmd {
namespace {

TEST(Deps, TheTreeUsesTheClientItWasBuiltWith) {
  support::HttpStub server;
  server.Script("GET", "/my/organizations/o9/computers", 200,
                R"({"computers":[{"id":"c1","displayName":"Box","publicHostname":"box.example"}]})");
  support::TempHome home;  // no credentials file, no VEL_ variables
  support::InProcess proc(home.Env());
  support::RunnerStub runner;  // any program started would fail the test
  int built = 0;
  auto r = proc.Run([&] {
    Deps deps{proc.Context(), runner, [&](const Deps&) -> Result<std::shared_ptr<velapi::Client>> {
                ++built;
                auto creds = std::make_shared<auth::StoredCredentials>();
                creds->backendUrl = server.URL();
                creds->apiKey = "k";
                creds->organizationId = "o9";
                return std::make_shared<velapi::Client>(
                    velapi::NewClient(creds, support::SessionOver(server.Transport())));
              }};
    if (!NewRootCmd("0.10.1", "72", deps)->Execute(deps.ctx, {"platform", "computers", "list"})) core::Exit(1);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "c1\tBox\tbox.example\n");
  EXPECT_EQ(built, 1);
  ASSERT_EQ(server.Requests().size(), 1u);
}

// Requests made without a client (the current user here) take the same transport.
TEST(Deps, RequestsWithoutAClientGoThroughTheTransport) {
  support::HttpStub server;
  server.Script("GET", "/auth/me", 200, R"({"id":"u1","username":"ann","email":"a@b.c","name":"Ann"})");
  support::TempHome home;
  support::InProcess proc(home.Env());
  proc.env["VEL_BACKEND_URL"] = server.URL();
  proc.env["VEL_API_KEY"] = "k";
  proc.env["VEL_ORG_ID"] = "o9";
  auto r = proc.Run([&] {
    if (!NewRootCmd("0.10.1", "72", DefaultDeps(proc.Context(), server.Transport()))->Execute(proc.Context(), {"whoami"})) {
      core::Exit(1);
    }
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "User: Ann (a@b.c)\nOrganization:  (o9)\nBackend: " + server.URL() + "\n");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].Header("Authorization"), "Bearer k");
}

// The release manifest, the release file and the sops asset are fetched
// through the record's transport too, never around it.
TEST(Deps, DownloadsGoThroughTheTransport) {
  support::HttpStub server;
  support::TempHome home;
  support::TempDir bin;  // a PATH without sops
  support::InProcess proc(home.Env());
  proc.env["PATH"] = bin.Str();
  proc.env["VEL_CLI_VERSION_URL"] = server.URL() + "/vel-cli-version.json";
  auto vel = [&](const std::vector<std::string>& args) {
    return proc.Run([&] {
      Deps deps = DefaultDeps(proc.Context(), server.Transport());
      if (!NewRootCmd("0.10.1", "72", deps)->Execute(deps.ctx, args)) core::Exit(1);
    });
  };

  server.Script("GET", "/vel-cli-version.json", 200, R"({"version":"0.10.1","build":80})");
  auto check = vel({"cli-update", "check"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.err, "\u2139\uFE0F Update available: 0.10.1-80 (current 0.10.1-72)\n");

  // A file that does not match its published checksum is refused before it is installed.
  const std::string key = cliupdate::PlatformKey();
  server.Script("GET", "/vel-cli-version.json", 200,
                R"({"version":"0.10.1","build":80,"downloads":{")" + key + R"(":")" + server.URL() +
                    R"(/rel/vel"},"sha256":{")" + key + R"(":")" + std::string(64, 'a') + R"("}})");
  server.Script("GET", "/rel/vel", 200, "not vel");
  auto update = vel({"cli-update", "update-now"});
  EXPECT_EQ(update.status, 1);
  EXPECT_TRUE(update.err.starts_with("\u2139\uFE0F Downloading vel 0.10.1-80 from " + server.URL() + "/rel/vel...\n" +
                                     "Error: checksum of " + server.URL() + "/rel/vel does not match"))
      << update.err;

  const std::string body = "sops stand-in";
  const std::string asset =
      platform::IsWindows() ? "sops-v3.9.4.exe" : "sops-v3.9.4.linux." + std::string(platform::Arch());
  proc.env["VEL_SOPS_RELEASE_BASE_URL"] = server.URL() + "/sops";
  proc.env["VEL_SOPS_SHA256"] = encoding::SHA256Hex(body).value();
  server.Script("GET", "/sops/v3.9.4/" + asset, 200, body);
  auto sops = vel({"tools", "ensure-sops", "--yes"});
  EXPECT_EQ(sops.status, 0) << sops.err;
  EXPECT_NE(sops.err.find("\u2705 sops is ready.\n"), std::string::npos) << sops.err;
  EXPECT_EQ(server.Requests().size(), 4u);
}

// The runner of a record made for a context searches that context's PATH,
// not the process's (which does not name the folder).
TEST(Deps, TheDefaultRunnerServesTheGivenContext) {
  support::TempDir bin;
  const std::string name = platform::IsWindows() ? "vel-probe-tool.exe" : "vel-probe-tool";
  support::WriteFile(bin / name, "", 0755);
  support::InProcess proc({{"PATH", bin.Str()}, {"PATHEXT", ".EXE"}});
  std::optional<Deps> copy;
  {
    Deps made = DefaultDeps(proc.Context());
    copy.emplace(made);  // the runner lives as long as a copy does
  }
  auto found = copy->runner.LookPath("vel-probe-tool");
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(*found, (bin / name).string());
}

TEST(Deps, AClientThatCannotBeMadeEndsTheCommand) {
  support::InProcess proc;
  support::RunnerStub runner;
  auto r = proc.Run([&] {
    Deps deps{proc.Context(), runner,
              [](const Deps&) -> Result<std::shared_ptr<velapi::Client>> {
                return Fail("session expired — run: vel login");
              }};
    if (!NewRootCmd("0.10.1", "72", deps)->Execute(deps.ctx, {"platform", "computers", "get", "c1"})) core::Exit(1);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\u274C session expired \u2014 run: vel login\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace vel::cmd
