// The runners on posix_spawn (Linux and macOS).
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/context.h"
#include "core/format.h"
#include "executil/executil.h"
#include "executil/internal.h"

namespace vel::executil {
namespace {

// Go's names of the signals, so exit descriptions read the same everywhere.
std::string SignalName(int sig) {
  switch (sig) {
    case SIGHUP: return "hangup";
    case SIGINT: return "interrupt";
    case SIGQUIT: return "quit";
    case SIGILL: return "illegal instruction";
    case SIGTRAP: return "trace/breakpoint trap";
    case SIGABRT: return "aborted";
    case SIGBUS: return "bus error";
    case SIGFPE: return "floating point exception";
    case SIGKILL: return "killed";
    case SIGUSR1: return "user defined signal 1";
    case SIGSEGV: return "segmentation fault";
    case SIGUSR2: return "user defined signal 2";
    case SIGPIPE: return "broken pipe";
    case SIGALRM: return "alarm clock";
    case SIGTERM: return "terminated";
#ifdef SIGSTKFLT
    case SIGSTKFLT: return "stack fault";
#endif
    case SIGCHLD: return "child exited";
    case SIGCONT: return "continued";
    case SIGSTOP: return "stopped (signal)";
    case SIGTSTP: return "stopped";
    case SIGTTIN: return "stopped (tty input)";
    case SIGTTOU: return "stopped (tty output)";
    case SIGURG: return "urgent I/O condition";
    case SIGXCPU: return "CPU time limit exceeded";
    case SIGXFSZ: return "file size limit exceeded";
    case SIGVTALRM: return "virtual timer expired";
    case SIGPROF: return "profiling timer expired";
    case SIGWINCH: return "window changed";
    case SIGIO: return "I/O possible";
#ifdef SIGPWR
    case SIGPWR: return "power failure";
#endif
    case SIGSYS: return "bad system call";
    default: return Sprintf("signal %d", sig);
  }
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  void Close() { Reset(-1); }

 private:
  int fd_ = -1;
};

bool MakePipe(Fd& r, Fd& w, bool nonBlocking) {
  int fds[2];
#if defined(__linux__)
  if (::pipe2(fds, O_CLOEXEC | (nonBlocking ? O_NONBLOCK : 0)) != 0) return false;
#else
  if (::pipe(fds) != 0) return false;
  for (int fd : fds) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (nonBlocking) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
#endif
  r.Reset(fds[0]);
  w.Reset(fds[1]);
  return true;
}

void WriteByte(int fd, unsigned char b) {
  while (::write(fd, &b, 1) < 0 && errno == EINTR) {
  }
}

struct Stdio {
  int out;
  int err;
};

// Starts path with argv. io == nullptr: the child shares our console streams;
// otherwise stdin is the null device and stdout/stderr go to io's descriptors.
Result<pid_t> Spawn(const std::string& path, const std::vector<std::string>& argv, std::string_view dir,
                    const std::vector<std::string>& env, const Stdio* io) {
  std::string dirS(dir);
  if (!dirS.empty()) {
    // Checked here because a failed chdir in the child looks like a missing program.
    struct stat st {};
    if (::stat(dirS.c_str(), &st) != 0) return Fail(Sprintf("chdir %s: %s", dirS, ErrnoText(errno)));
    if (!S_ISDIR(st.st_mode)) return Fail(Sprintf("chdir %s: %s", dirS, ErrnoText(ENOTDIR)));
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (io != nullptr) {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, io->out, 1);
    posix_spawn_file_actions_adddup2(&fa, io->err, 2);
  }
  if (!dirS.empty()) posix_spawn_file_actions_addchdir_np(&fa, dirS.c_str());
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors opened elsewhere without close-on-exec must not reach the child.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
#endif

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
#if defined(__APPLE__)
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  posix_spawnattr_setflags(&attr, flags);
  // The tool ignores SIGPIPE itself; children get the default. Other ignored
  // signals stay ignored (nohup keeps working).
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &def);
  sigset_t mask;
  sigemptyset(&mask);
  posix_spawnattr_setsigmask(&attr, &mask);

  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  std::vector<char*> cenv;
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), &fa, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Fail(Sprintf("fork/exec %s: %s", path, ErrnoText(rc)));
  return pid;
}

// Bare names go through our own PATH search; a name with a slash is used as given.
Result<std::string> Resolve(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return std::string(name);
  return LookPath(name);
}

std::vector<std::string> Argv(std::string_view name, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.emplace_back(name);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

Result<int> Reap(pid_t pid) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) return status;
    if (errno != EINTR) return Fail(Sprintf("wait: %s", ErrnoText(errno)));
  }
}

// Interrupt and terminate requests go to every subscriber's pipe while at
// least one subscription is active; the handler only writes a byte.
constexpr int kSlots = 64;
std::atomic<int> slots[kSlots];  // descriptor + 1; 0 = free
std::atomic<int> inHandler{0};
std::mutex subscriptionMu;
int subscribers = 0;
struct sigaction previousInt, previousTerm;

extern "C" void OnSignal(int sig) {
  int saved = errno;
  inHandler.fetch_add(1);
  for (auto& s : slots) {
    int v = s.load();
    if (v > 0) {
      unsigned char b = static_cast<unsigned char>(sig);
      if (::write(v - 1, &b, 1) < 0) {
      }
    }
  }
  inHandler.fetch_sub(1);
  errno = saved;
}

class Subscription {
 public:
  Result<void> Start(int fd) {
    std::lock_guard lock(subscriptionMu);
    for (int i = 0; i < kSlots; ++i) {
      int expected = 0;
      if (slots[i].compare_exchange_strong(expected, fd + 1)) {
        slot_ = i;
        break;
      }
    }
    if (slot_ < 0) return Fail("too many programs running at once");
    if (subscribers++ == 0) {
      struct sigaction sa {};
      sa.sa_handler = OnSignal;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      ::sigaction(SIGINT, &sa, &previousInt);
      ::sigaction(SIGTERM, &sa, &previousTerm);
    }
    return {};
  }
  void End() {
    if (slot_ < 0) return;
    std::lock_guard lock(subscriptionMu);
    slots[slot_].store(0);
    slot_ = -1;
    if (--subscribers == 0) {
      ::sigaction(SIGINT, &previousInt, nullptr);
      ::sigaction(SIGTERM, &previousTerm, nullptr);
    }
    // A handler still running may hold our descriptor; the pipe is closed after.
    while (inHandler.load() != 0) std::this_thread::yield();
  }
  ~Subscription() { End(); }

 private:
  int slot_ = -1;
};

constexpr unsigned char kWaited = 'W';
constexpr unsigned char kCancelled = 'C';

void FlushConsole() {
  const core::Context& ctx = core::Current();
  ctx.Out().flush();
  ctx.Err().flush();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

}  // namespace

std::string ExitDescription(int waitStatus) {
  std::string res;
  if (WIFEXITED(waitStatus)) {
    res = Sprintf("exit status %d", WEXITSTATUS(waitStatus));
  } else if (WIFSIGNALED(waitStatus)) {
    res = "signal: " + SignalName(WTERMSIG(waitStatus));
  } else if (WIFSTOPPED(waitStatus)) {
    res = "stop signal: " + SignalName(WSTOPSIG(waitStatus));
  }
#ifdef WCOREDUMP
  if (WIFSIGNALED(waitStatus) && WCOREDUMP(waitStatus)) res += " (core dumped)";
#endif
  return res;
}

Error ExitErrorFor(int waitStatus) {
  int code = 1;
  if (WIFEXITED(waitStatus)) code = WEXITSTATUS(waitStatus);
  else if (WIFSIGNALED(waitStatus)) code = 128 + WTERMSIG(waitStatus);
  return Error(ExitDescription(waitStatus), kExitError).WithStatus(code);
}

Result<std::string> RunCapture(std::string_view dir, std::string_view name, const std::vector<std::string>& args) {
  auto path = Resolve(name);
  if (!path) return std::unexpected(path.error());
  Fd outR, outW, errR, errW;
  if (!MakePipe(outR, outW, false) || !MakePipe(errR, errW, false)) return Fail(Sprintf("pipe: %s", ErrnoText(errno)));
  Stdio io{outW.get(), errW.get()};
  auto pid = Spawn(*path, Argv(name, args), dir, Environ(), &io);
  outW.Close();
  errW.Close();
  if (!pid) return std::unexpected(pid.error());

  // Both streams at once: a child blocked on a full stderr pipe would never
  // close stdout.
  std::string out, err;
  pollfd fds[2] = {{outR.get(), POLLIN, 0}, {errR.get(), POLLIN, 0}};
  std::string* bufs[2] = {&out, &err};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        bufs[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  auto status = Reap(*pid);
  if (!status) return std::unexpected(status.error());
  if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return out;
  Error exitErr = ExitErrorFor(*status);
  return Fail(Error(Sprintf("%s: %s", exitErr.Message(), err), kExitError).WithStatus(exitErr.Status()));
}

Result<void> RunInteractive(std::stop_token cancel, std::string_view name, const std::vector<std::string>& args,
                            std::string_view dir, const std::vector<std::string>& extraEnv) {
  auto path = Resolve(name);
  if (!path) return Fail(Errorf("start %s: %w", std::string(name), path.error()));
  std::vector<std::string> env = extraEnv.empty() ? Environ() : MergeEnv(Environ(), extraEnv, false);

  // One pipe wakes us for everything: a signal number from the handler, the
  // waiter's end mark, or the cancel mark.
  Fd wakeR, wakeW;
  if (!MakePipe(wakeR, wakeW, true)) return Fail(Sprintf("pipe: %s", ErrnoText(errno)));
  // Subscribed before the start so no request slips between start and wait.
  Subscription sub;
  if (auto r = sub.Start(wakeW.get()); !r) return Fail(Errorf("start %s: %w", std::string(name), r.error()));

  FlushConsole();
  auto pid = Spawn(*path, Argv(name, args), dir, env, nullptr);
  if (!pid) {
    sub.End();
    // A request that came while we were starting still ends the tool as it would have.
    unsigned char b = 0;
    while (::read(wakeR.get(), &b, 1) == 1) {
      if (b == SIGINT || b == SIGTERM) {
        ::raise(b);
        break;
      }
    }
    return Fail(Errorf("start %s: %w", std::string(name), pid.error()));
  }

  // The waiter only observes the end (WNOWAIT); we reap, so the pid cannot be
  // reused by another process before the kill below.
  int wakeFd = wakeW.get();
  pid_t child = *pid;
  std::thread waiter([child, wakeFd] {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    WriteByte(wakeFd, kWaited);
  });
  std::optional<std::stop_callback<std::function<void()>>> onCancel;
  onCancel.emplace(cancel, std::function<void()>([wakeFd] { WriteByte(wakeFd, kCancelled); }));

  bool waited = false, stop = false;
  while (!waited && !stop) {
    pollfd pfd{wakeR.get(), POLLIN, 0};
    if (::poll(&pfd, 1, -1) < 0 && errno != EINTR) break;
    unsigned char b = 0;
    // Read everything pending: a request that arrives with the child's end
    // (Ctrl+C reaches the whole process group) counts as the request.
    while (::read(wakeR.get(), &b, 1) == 1) {
      if (b == kWaited) waited = true;
      else stop = true;
    }
  }
  if (stop) ::kill(child, SIGKILL);
  waiter.join();
  onCancel.reset();
  auto status = Reap(child);
  sub.End();

  if (!status) return std::unexpected(status.error());
  if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return {};
  Error exitErr = ExitErrorFor(*status);
  if (stop) return Fail(exitErr);
  // The child failed on its own: its status becomes the tool's.
  core::Exit(exitErr.Status());
}

}  // namespace vel::executil
