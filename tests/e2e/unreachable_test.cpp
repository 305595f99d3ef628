// A backend that cannot be reached, through the binary: a network or a host
// that cannot be reached is told apart from a refused connection. Each run
// has a network namespace of its own, where 127.0.0.1 is made unreachable, so
// nothing leaves this machine's loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e.h"

#ifndef _WIN32  // network namespaces (unshare) are Linux's
namespace vel::e2e {
namespace {

constexpr const char* kUnshare = "/usr/bin/unshare";
constexpr const char* kIp = "/usr/sbin/ip";

// Runs vel in a new network namespace after `setup` (shell commands) ran there.
support::RunResult VelInNamespace(const std::string& setup, const std::vector<std::string>& args,
                                  const support::TempHome& home, const support::EnvMap& extraEnv) {
  std::vector<std::string> all{"-n", "/bin/sh", "-c", setup + "\nexec \"$@\"", "sh", support::VelBinary()};
  all.insert(all.end(), args.begin(), args.end());
  support::EnvMap env = home.Env();
  for (const auto& [k, v] : extraEnv) env[k] = v;
  auto r = support::RunBinary(kUnshare, all, env);
  EXPECT_FALSE(r.timedOut) << r.err;
  ExpectNoSanitizerReport(r);
  return r;
}

TEST(Unreachable, NetworkAndHostAreNotARefusedConnection) {
  if (!std::filesystem::exists(kUnshare) || !std::filesystem::exists(kIp)) GTEST_SKIP() << "no unshare or ip here";
  support::TempHome home;
  if (support::RunBinary(kUnshare, {"-n", "/bin/true"}, home.Env()).status != 0) {
    GTEST_SKIP() << "cannot make a network namespace here";
  }
  const std::string ip = kIp;
  // A new namespace's loopback is down: the network is unreachable.
  const std::string loopbackDown = ":";
  // Loopback up, and the route to 127.0.0.1 replaced by one that says no host is there.
  const std::string noRoute = ip + " link set lo up && " + ip + " route del local 127.0.0.1 dev lo table local && " +
                              ip + " route add unreachable 127.0.0.1/32 table local";
  const std::string backend = "http://127.0.0.1:9";
  const std::string request = "Get \"" + backend + "/my/organizations\": ";
  struct Case {
    const char* what;
    std::string setup;
    std::string backendURL;
    support::EnvMap env;
    std::string err;
  };
  const Case cases[] = {
      {"the network is unreachable",
       loopbackDown,
       backend,
       {},
       support::kErr + request +
           "could not connect to 127.0.0.1 port 9 (the network is unreachable: check this machine's network "
           "connection and the address)\n"},
      {"no route to the host",
       noRoute,
       backend,
       {},
       support::kErr + request +
           "could not connect to 127.0.0.1 port 9 (no route to that host: check the address and this machine's "
           "network connection)\n"},
      {"the proxy's network is unreachable",
       loopbackDown,
       "https://api.example.test",
       {{"HTTPS_PROXY", "http://127.0.0.1:9"}},
       support::kErr +
           "Get \"https://api.example.test/my/organizations\": could not connect to the proxy http://127.0.0.1:9 "
           "(the network is unreachable: check this machine's network connection and the proxy variables)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = VelInNamespace(
        c.setup, {"platform", "orgs", "list", "--api-key", "k", "--org-id", "o1", "--backend-url", c.backendURL}, home,
        c.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace vel::e2e
#endif
