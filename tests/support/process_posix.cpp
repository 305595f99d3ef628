/*
 * Drives child processes with posix_spawn. The constructor makes the pipes (or a pseudo-terminal
 * for input), starts the program as leader of its own process group and makes the test's ends
 * non-blocking. Step is one poll round that writes pending input and appends what arrives to out
 * and err; Send, Pump and Finish loop over it against a deadline. Finish and Wait record status_,
 * and the destructor kills and reaps only when neither has.
 */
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
#include <thread>

extern char** environ;

namespace vel::support {
namespace {

using Clock = std::chrono::steady_clock;

// Exit 3 gives 3, death by SIGKILL (9) gives 137, anything else -1.
int StatusOf(int wait) { return WIFEXITED(wait) ? WEXITSTATUS(wait) : WIFSIGNALED(wait) ? 128 + WTERMSIG(wait) : -1; }

// Leaves fd at -1, which Step and the destructor read as closed.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Clamped at zero, since a negative timeout makes poll wait forever.
int MillisLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(0, left));
}

}  // namespace

Child::Child(const std::string& path, const std::vector<std::string>& args, const EnvMap& env, ChildOptions opts) {
  // A child that exits before reading its input must not kill the test with SIGPIPE.
  static std::once_flag ignorePipe;
  std::call_once(ignorePipe, [] { ::signal(SIGPIPE, SIG_IGN); });

  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (opts.terminal) {
    // The child reads the slave side; the master stays with the test.
    tty_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    const char* name = tty_ >= 0 && ::grantpt(tty_) == 0 && ::unlockpt(tty_) == 0 ? ::ptsname(tty_) : nullptr;
    // in[1] stays -1 here, so in_ is -1 and typed input goes through tty_ instead.
    if (name != nullptr) in[0] = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    // pid_ stays -1, so Finish gives status 127 with startError_.
    if (in[0] < 0) {
      startError_ = "terminal: " + std::string(std::strerror(errno));
      CloseFd(tty_);
      return;
    }
  }
  // On a terminal the input pipe is skipped, and with shared stderr the error pipe; those ends
  // stay -1.
  if ((!opts.terminal && ::pipe2(in, O_CLOEXEC) != 0) || ::pipe2(out, O_CLOEXEC) != 0 ||
      (!opts.shareStderr && ::pipe2(err, O_CLOEXEC) != 0)) {
    startError_ = "pipe: " + std::string(std::strerror(errno));
    for (int* fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1], &tty_}) CloseFd(*fd);
    return;
  }
  // out_ then stays -1, so Step never watches standard output.
  if (opts.closedStdout) CloseFd(out[0]);  // nobody will ever read

  // The char pointers point into argStore and envStore, which must outlive posix_spawn.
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
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (!opts.shareStderr) posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, opts.cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Default dispositions and no blocked signals, as a shell would start it.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  // Group 0 makes the child's pid its group id, so kill(-pid_) reaches it and its descendants
  // still in that group.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  // posix_spawn returns its error instead of setting errno.
  int rc = ::posix_spawn(&pid_, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // While the test held out[1] or err[1], its reads would never see end of file.
  CloseFd(in[0]);
  CloseFd(out[1]);
  CloseFd(err[1]);
  if (rc != 0) {
    pid_ = -1;
    startError_ = "spawn " + path + ": " + std::strerror(rc);
    for (int* fd : {&in[1], &out[0], &err[0], &tty_}) CloseFd(*fd);
    return;
  }
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  // Non-blocking, so reads and writes after poll never stall past a deadline.
  for (int fd : {in_, out_, err_, tty_}) {
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
}

// A child not reaped by Finish or Wait is killed with its group and reaped, so none is left
// behind.
Child::~Child() {
  CloseFd(tty_);
  CloseFd(in_);
  CloseFd(out_);
  CloseFd(err_);
  if (pid_ > 0 && status_ < 0) {
    KillGroup();
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

void Child::KillGroup() {
  if (pid_ > 0) ::kill(-pid_, SIGKILL);
}

// Returns false once out_, err_ and in_ are all closed, even while tty_ stays open; a timed-out
// poll still returns true.
bool Child::Step(int timeoutMs, std::string_view* pending) {
  pollfd fds[4];
  nfds_t n = 0;
  if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
  if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
  if (pending != nullptr && in_ >= 0) fds[n++] = {in_, POLLOUT, 0};
  if (n == 0) return false;
  // A full echo would stop the terminal, so it is read and dropped.
  if (tty_ >= 0) fds[n++] = {tty_, static_cast<short>(POLLIN | (pending != nullptr && !pending->empty() ? POLLOUT : 0)), 0};
  // POLLOUT on the terminal is asked only while typed input remains, so pending is non-null
  // whenever tty_ is written.
  int ready = ::poll(fds, n, timeoutMs);
  if (ready <= 0) return true;
  char buf[65536];
  for (nfds_t i = 0; i < n; ++i) {
    if (fds[i].revents == 0) continue;
    if (fds[i].fd == tty_) {
      if ((fds[i].revents & POLLOUT) != 0) {
        ssize_t w = ::write(tty_, pending->data(), pending->size());
        if (w > 0) pending->remove_prefix(static_cast<std::size_t>(w));
      }
      if ((fds[i].revents & ~POLLOUT) == 0) continue;
      ssize_t r = ::read(tty_, buf, sizeof buf);
      if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) CloseFd(tty_);  // the child let go of it
      continue;
    }
    if (fds[i].fd == in_) {
      ssize_t w = ::write(in_, pending->data(), pending->size());
      if (w > 0) pending->remove_prefix(static_cast<std::size_t>(w));
      // With SIGPIPE ignored, a closed reader shows up here as an error rather than as a signal.
      if (w < 0 && errno != EAGAIN && errno != EINTR) CloseFd(in_);  // the child closed its input
      continue;
    }
    ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
    if (r > 0) {
      (fds[i].fd == out_ ? out : err).append(buf, static_cast<std::size_t>(r));
    } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
      CloseFd(fds[i].fd == out_ ? out_ : err_);
    }
  }
  return true;
}

// A fixed 30-second limit; false too once the child has closed its input.
bool Child::Send(std::string_view bytes) {
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!bytes.empty()) {
    if (in_ < 0 || Clock::now() >= deadline) return false;
    Step(MillisLeft(deadline), &bytes);
  }
  return true;
}

void Child::CloseInput() { CloseFd(in_); }

// A condition already met returns true before any read.
bool Child::Pump(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!done(out)) {
    if (Clock::now() >= deadline) return false;
    if (!Step(MillisLeft(deadline), nullptr)) return done(out);
  }
  return true;
}

RunResult Child::Finish(std::string_view input, std::chrono::milliseconds timeout) {
  RunResult result;
  if (!Started()) {
    // 127, as a shell gives for a command it cannot run.
    result.status = 127;
    result.err = startError_;
    return result;
  }
  auto deadline = Clock::now() + timeout;
  bool killed = false;
  if (input.empty()) CloseInput();
  for (;;) {
    if (in_ >= 0 && input.empty()) CloseInput();
    // On a terminal, input is typed until used up or the deadline passes; the rest is dropped, as
    // in_ is -1 in the Step below.
    if (tty_ >= 0 && !input.empty() && Clock::now() < deadline) {
      // Typed ahead: the line discipline keeps the lines until the child reads them.
      if (!Step(MillisLeft(deadline), &input)) break;
      continue;
    }
    // The first expiry kills the group and allows five seconds to drain the pipes.
    if (Clock::now() >= deadline) {
      if (killed) break;  // something outside the group still holds the pipes
      KillGroup();
      killed = result.timedOut = true;
      deadline = Clock::now() + std::chrono::seconds(5);
    }
    if (!Step(MillisLeft(deadline), in_ >= 0 ? &input : nullptr)) break;
  }
  CloseInput();
  int wait = 0;
  while (::waitpid(pid_, &wait, 0) < 0 && errno == EINTR) {
  }
  status_ = StatusOf(wait);
  result.status = status_;
  result.out = out;
  result.err = err;
  return result;
}

// Gives a recorded status unchanged; otherwise polls waitpid every 10 ms.
int Child::Wait(std::chrono::milliseconds timeout) {
  if (status_ >= 0 || pid_ <= 0) return status_;
  auto deadline = Clock::now() + timeout;
  int wait = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &wait, WNOHANG);
    if (r == pid_) return status_ = StatusOf(wait);
    if (r < 0 && errno != EINTR) return -1;
    // Kills and reaps, keeping the status, yet returns -1.
    if (Clock::now() >= deadline) {
      KillGroup();
      while (::waitpid(pid_, &wait, 0) < 0 && errno == EINTR) {
      }
      status_ = StatusOf(wait);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

EnvMap ProcessEnv() {
  EnvMap env;
  // Split at the first '=': "A=b=c" gives name A and value b=c.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) env.emplace(kv.substr(0, eq), kv.substr(eq + 1));
  }
  return env;
}

std::optional<std::string> SetProcessEnv(const std::string& name, const std::optional<std::string>& value) {
  // Copied before setenv, which may invalidate the pointer getenv gave.
  const char* old = std::getenv(name.c_str());
  std::optional<std::string> before = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
  return before;
}

}  // namespace vel::support
