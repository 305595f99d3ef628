#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

namespace vel::support {
namespace {

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
      r = fds[0];
      w = fds[1];
    }
  }
  ~Pipe() {
    CloseR();
    CloseW();
  }
  void CloseR() {
    if (r >= 0) ::close(r);
    r = -1;
  }
  void CloseW() {
    if (w >= 0) ::close(w);
    w = -1;
  }
};

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// A pseudo-terminal: the child reads the slave side as its standard input,
// the test types on the master side.
struct Terminal {
  int master = -1, slave = -1;
  Terminal() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    const char* name = ::ptsname(master);
    if (name != nullptr) slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~Terminal() {
    CloseSlave();
    if (master >= 0) ::close(master);
  }
  void CloseSlave() {
    if (slave >= 0) ::close(slave);
    slave = -1;
  }
};

RunResult RunChild(const std::string& path, const std::vector<std::string>& args, const EnvMap& env,
                   const std::string& input, std::chrono::milliseconds timeout, const std::string& cwd,
                   bool terminal) {
  // A child that exits before reading its input must not kill the test with SIGPIPE.
  static std::once_flag ignorePipe;
  std::call_once(ignorePipe, [] { ::signal(SIGPIPE, SIG_IGN); });

  RunResult result;
  Pipe in, out, err;
  std::optional<Terminal> tty;
  if (terminal) tty.emplace();
  if (in.r < 0 || out.r < 0 || err.r < 0 || (tty && tty->slave < 0)) {
    result.status = 127;
    result.err = "pipe: " + std::string(std::strerror(errno));
    return result;
  }

  std::vector<std::string> argStore{path};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  for (const auto& [k, v] : env) envStore.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, tty ? tty->slave : in.r, 0);
  posix_spawn_file_actions_adddup2(&actions, out.w, 1);
  posix_spawn_file_actions_adddup2(&actions, err.w, 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    result.status = 127;
    result.err = "spawn " + path + ": " + std::strerror(rc);
    return result;
  }
  in.CloseR();
  out.CloseW();
  err.CloseW();
  if (tty) {
    // Typed ahead: the line discipline keeps the lines until the child reads
    // them. The echo is drained below so the terminal never blocks.
    tty->CloseSlave();
    in.CloseW();
    if (!input.empty() && ::write(tty->master, input.data(), input.size()) < 0) {
      result.err = "write terminal: " + std::string(std::strerror(errno));
    }
    SetNonBlocking(tty->master);
  }
  SetNonBlocking(in.w);
  SetNonBlocking(out.r);
  SetNonBlocking(err.r);

  std::size_t written = 0;
  if (input.empty() || tty) in.CloseW();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool killed = false;
  int echo = tty ? tty->master : -1;
  char buf[65536];
  while (out.r >= 0 || err.r >= 0) {
    pollfd fds[4];
    int n = 0;
    if (out.r >= 0) fds[n++] = {out.r, POLLIN, 0};
    if (err.r >= 0) fds[n++] = {err.r, POLLIN, 0};
    if (in.w >= 0) fds[n++] = {in.w, POLLOUT, 0};
    if (echo >= 0) fds[n++] = {echo, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    int wait = static_cast<int>(std::max<long long>(0, left.count()));
    int ready = ::poll(fds, static_cast<nfds_t>(n), wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      if (killed) break;  // something outside the group still holds the pipes
      ::kill(-pid, SIGKILL);
      killed = true;
      result.timedOut = true;
      deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      continue;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == echo) {
        // The terminal's echo of the typed lines; no more once the child has let go of it.
        ssize_t r = ::read(echo, buf, sizeof buf);
        if (r == 0 || (r < 0 && errno != EAGAIN)) echo = -1;
        continue;
      }
      if (fds[i].fd == in.w) {
        ssize_t w = ::write(in.w, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if (w < 0 && errno != EAGAIN) written = input.size();  // the child closed its input
        if (written == input.size()) in.CloseW();
        continue;
      }
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        (fds[i].fd == out.r ? result.out : result.err).append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || errno != EAGAIN) {
        if (fds[i].fd == out.r) {
          out.CloseR();
        } else {
          err.CloseR();
        }
      }
    }
  }
  in.CloseW();

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.status = 128 + WTERMSIG(status);
  }
  return result;
}

}  // namespace

RunResult RunBinary(const std::string& path, const std::vector<std::string>& args, const EnvMap& env,
                    const std::string& input, std::chrono::milliseconds timeout, const std::string& cwd) {
  return RunChild(path, args, env, input, timeout, cwd, false);
}

RunResult RunOnTerminal(const std::string& path, const std::vector<std::string>& args, const EnvMap& env,
                        const std::string& typed, std::chrono::milliseconds timeout, const std::string& cwd) {
  return RunChild(path, args, env, typed, timeout, cwd, true);
}

std::string VelBinary() {
  const char* v = std::getenv("VEL_BINARY");
  return v != nullptr ? v : "";
}

RunResult RunVel(const std::vector<std::string>& args, const TempHome& home, const EnvMap& extraEnv,
                 const std::string& input, std::chrono::milliseconds timeout, const std::string& cwd) {
  std::string bin = VelBinary();
  if (bin.empty()) {
    ADD_FAILURE() << "VEL_BINARY is not set; run the test through ctest";
    return RunResult{-1, "", "VEL_BINARY is not set", false};
  }
  EnvMap env = home.Env();
  for (const auto& [k, v] : extraEnv) env[k] = v;
  return RunBinary(bin, args, env, input, timeout, cwd);
}

}  // namespace vel::support
