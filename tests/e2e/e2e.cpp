/*
 * Runs the built tool as a child process for end-to-end tests and reads what it leaves behind. Vel
 * and VelWithClosedStdout both scan the child's standard error for sanitizer markers through
 * ExpectNoSanitizerReport. ReadDocument and MemberAt turn a stored file into a JSON tree and walk
 * it without failing on absent members. OidcProvider owns a node peer from construction to
 * destruction: it reads the peer's issuer from its first output line and stops the peer by closing
 * its input.
 */
#include "e2e.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace vel::e2e {

json::Value ReadDocument(const std::filesystem::path& file) {
  auto doc = json::Parse(support::ReadFile(file));
  // On a parse error the test is marked failed but goes on, with a default-constructed value, so
  // later lookups find missing members instead of crashing.
  EXPECT_TRUE(doc.has_value()) << file << ": " << (doc ? "" : doc.error().Message());
  return doc ? std::move(*doc) : json::Value();
}

const json::Value& MemberAt(const json::Value& doc, std::initializer_list<std::string_view> path) {
  // A static, so the returned reference stays valid after the call; every missing path yields this
  // same node.
  static const json::Value missing;
  const json::Value* at = &doc;
  for (std::string_view name : path) {
    // An empty path returns doc itself; for {"a","b"} on {"a":{}}, Find("b") is null, so the
    // shared missing node comes back.
    at = at->Find(name);
    if (at == nullptr) return missing;
  }
  return *at;
}

std::filesystem::path FakeBrowserDir() { return support::TestsDir() / "peers" / "fake-browser"; }

std::string NodePeersMissing() {
  // Only the first missing requirement is reported: node first, then each package's package.json
  // in the listed order.
  if (support::LookPath("node").empty()) return "node is not on PATH";
  for (const char* pkg : {"oauth2-mock-server", "oidc-provider", "@modelcontextprotocol/sdk"}) {
    if (!std::filesystem::exists(support::TestsDir() / "node_modules" / pkg / "package.json")) {
      return "tests/node_modules lacks " + std::string(pkg) + " (run npm ci in tests/)";
    }
  }
  return {};
}

void ExpectNoSanitizerReport(const support::RunResult& r) {
  // Each marker is checked on its own, so standard error holding both adds two failures.
  for (const char* marker : {"Sanitizer", "runtime error:"}) {
    EXPECT_EQ(r.err.find(marker), std::string::npos) << "sanitizer report:\n" << r.err;
  }
}

support::RunResult Vel(const std::vector<std::string>& args, const support::TempHome& home,
                       const support::EnvMap& extraEnv) {
  auto r = support::RunVel(args, home, extraEnv);
  EXPECT_FALSE(r.timedOut) << "vel timed out; stderr:\n" << r.err;
  ExpectNoSanitizerReport(r);
  return r;
}

support::RunResult VelWithClosedStdout(const std::vector<std::string>& args, const support::TempHome& home,
                                       const support::EnvMap& extraEnv) {
  std::string bin = support::VelBinary();
  if (bin.empty()) {
    ADD_FAILURE() << "VEL_BINARY is not set; run the test through ctest";
    return {};
  }
  // The home's environment comes first, so an extraEnv entry with the same key overrides it.
  support::EnvMap env = home.Env();
  for (const auto& [k, v] : extraEnv) env[k] = v;
  support::Child child(bin, args, env, {.closedStdout = true});
  if (!child.Started()) ADD_FAILURE() << child.StartError();
  // Runs even when the start failed; unlike Vel, a timeout is not checked here and is left to the
  // caller.
  auto result = child.Finish("", std::chrono::seconds(30));
  ExpectNoSanitizerReport(result);
  return result;
}

OidcProvider::OidcProvider() {
  std::string node = support::LookPath("node");
  // Without node, peer_ stays null and issuer_ empty, and the destructor does nothing.
  if (node.empty()) return;
  std::string script = (support::TestsDir() / "peers" / "oidc-provider.mjs").string();
  peer_ = std::make_unique<support::Child>(node, std::vector<std::string>{script}, support::ProcessEnv(),
                                           support::ChildOptions{.shareStderr = true});
  // The peer announces its issuer address as its first line.
  if (!peer_->Pump([](const std::string& out) { return out.find('\n') != std::string::npos; },
                   std::chrono::seconds(30))) {
    // On a timeout issuer_ stays empty, but peer_ is kept, so the destructor still closes its
    // input.
    return;
  }
  issuer_ = peer_->out.substr(0, peer_->out.find('\n'));
}

OidcProvider::~OidcProvider() {
  if (!peer_) return;
  peer_->CloseInput();  // the peer stops when its input ends
  // The exit status is ignored; the wait is bounded at 10 seconds.
  peer_->Wait(std::chrono::seconds(10));
}

std::vector<std::pair<std::string, std::string>> RawQuery(const std::string& query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  // "a=1&b&c=x=y" gives (a,1), (b,""), (c,"x=y"); an empty segment, as in "a&&b", gives ("","").
  while (start < query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string part = query.substr(start, end - start);
    auto eq = part.find('=');
    if (eq == std::string::npos) {
      pairs.emplace_back(part, "");
    } else {
      pairs.emplace_back(part.substr(0, eq), part.substr(eq + 1));
    }
    // Skips the '&'; after the last part start passes the end, so a trailing '&' adds no empty
    // pair.
    start = end + 1;
  }
  return pairs;
}

}  // namespace vel::e2e
