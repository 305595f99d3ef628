#include "e2e.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace vel::e2e {
namespace {

int WaitFor(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (true) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

std::filesystem::path FakeBrowserDir() { return support::TestsDir() / "peers" / "fake-browser"; }

std::string NodePeersMissing() {
  if (support::LookPath("node").empty()) return "node is not on PATH";
  for (const char* pkg : {"oauth2-mock-server", "@modelcontextprotocol/sdk"}) {
    if (!std::filesystem::exists(support::TestsDir() / "node_modules" / pkg / "package.json")) {
      return "tests/node_modules lacks " + std::string(pkg) + " (run npm ci in tests/)";
    }
  }
  return {};
}

void ExpectNoSanitizerReport(const support::RunResult& r) {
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
  support::RunResult result;
  std::string bin = support::VelBinary();
  if (bin.empty()) {
    ADD_FAILURE() << "VEL_BINARY is not set; run the test through ctest";
    return result;
  }
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  ::close(out[0]);  // nobody will ever read: the first write gets EPIPE

  std::vector<std::string> argStore{bin};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  support::EnvMap env = home.Env();
  for (const auto& [k, v] : extraEnv) env[k] = v;
  for (const auto& [k, v] : env) envStore.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // Default SIGPIPE disposition in the child, as a shell pipeline would give it.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, bin.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(err[0]);
    ADD_FAILURE() << "spawn " << bin << ": " << std::strerror(rc);
    return result;
  }
  char buf[4096];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (true) {
    pollfd p{err[0], POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      break;
    }
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    ssize_t n = ::read(err[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.err.append(buf, static_cast<std::size_t>(n));
  }
  ::close(err[0]);
  int status = WaitFor(pid, result.timedOut ? std::chrono::milliseconds(0) : std::chrono::seconds(10));
  if (status < 0) {
    result.timedOut = true;
    result.status = -1;
  } else if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.status = 128 + WTERMSIG(status);
  }
  ExpectNoSanitizerReport(result);
  return result;
}

OidcProvider::OidcProvider() {
  std::string node = support::LookPath("node");
  if (node.empty()) return;
  std::string script = (support::TestsDir() / "peers" / "oidc-provider.mjs").string();
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  std::vector<std::string> argStore{node, script};
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  int rc = posix_spawn(&pid_, node.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    pid_ = -1;
    ::close(in[1]);
    ::close(out[0]);
    return;
  }
  stdinFd_ = in[1];

  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  char c = 0;
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = ::read(out[0], &c, 1);
    if (n <= 0) break;
    line.push_back(c);
  }
  ::close(out[0]);
  if (auto nl = line.find('\n'); nl != std::string::npos) issuer_ = line.substr(0, nl);
}

OidcProvider::~OidcProvider() {
  if (stdinFd_ >= 0) ::close(stdinFd_);  // the peer stops when its input ends
  if (pid_ > 0) WaitFor(pid_, std::chrono::seconds(10));
}

std::vector<std::pair<std::string, std::string>> RawQuery(const std::string& query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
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
    start = end + 1;
  }
  return pairs;
}

}  // namespace vel::e2e
