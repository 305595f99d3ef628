// Helpers for running the built tool as a user would: sanitizer-checked runs,
// the npm-installed peers and a child whose standard output is already closed.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "support/support.h"

namespace vel::e2e {

// The tool's settings folder, stored sign-in and profiles under a temporary home.
inline std::filesystem::path VelDir(const support::TempHome& h) { return h.ConfigDir() / "vel"; }
inline std::filesystem::path CredentialsFile(const support::TempHome& h) {
  return h.ConfigDir() / "vel" / "gitops-sops-credentials.json";
}
inline std::filesystem::path ProfilesFile(const support::TempHome& h) { return h.ConfigDir() / "vel" / "profiles.json"; }

// A stored file's JSON document; a failure of the test, and null, when it does not parse.
json::Value ReadDocument(const std::filesystem::path& file);
// The member at the path of names; a null node where one is missing.
const json::Value& MemberAt(const json::Value& doc, std::initializer_list<std::string_view> path);
// The text of that member; "" where it is missing or not a text.
inline const std::string& TextAt(const json::Value& doc, std::initializer_list<std::string_view> path) {
  return MemberAt(doc, path).AsString();
}

// The folder holding the fake `xdg-open`.
std::filesystem::path FakeBrowserDir();
// Empty when the npm peers cannot run here (no node, or `npm ci` not done).
std::string NodePeersMissing();

// Reports a sanitizer finding in the child's standard error as a test failure.
void ExpectNoSanitizerReport(const support::RunResult& r);

// support::RunVel plus the sanitizer check.
support::RunResult Vel(const std::vector<std::string>& args, const support::TempHome& home,
                       const support::EnvMap& extraEnv = {});

// Runs the tool with standard output connected to a pipe whose reading end is
// already closed, so the first write fails with EPIPE. Standard error is kept.
support::RunResult VelWithClosedStdout(const std::vector<std::string>& args, const support::TempHome& home,
                                       const support::EnvMap& extraEnv = {});

// oauth2-mock-server on 127.0.0.1 with a port the OS picks (tests/peers/oidc-provider.mjs).
class OidcProvider {
 public:
  OidcProvider();  // issuer is empty when the peer did not come up
  ~OidcProvider();
  OidcProvider(const OidcProvider&) = delete;
  OidcProvider& operator=(const OidcProvider&) = delete;

  const std::string& Issuer() const { return issuer_; }
  std::string AuthorizeURL() const { return issuer_ + "/authorize"; }
  std::string TokenURL() const { return issuer_ + "/token"; }

 private:
  std::unique_ptr<support::Child> peer_;
  std::string issuer_;
};

// Splits a query string into its raw (still escaped) key=value pairs, in order.
std::vector<std::pair<std::string, std::string>> RawQuery(const std::string& query);

}  // namespace vel::e2e
