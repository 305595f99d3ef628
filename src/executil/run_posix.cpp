// The runners on posix_spawn (Linux and macOS).
#include <atomic>
#include <condition_variable>
#include <dirent.h>
#include <functional>
#include <memory>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <ostream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <utility>

#include "core/context.h"
#include "core/format.h"
#include "core/handle.h"
#include "executil/executil.h"
#include "executil/internal.h"

extern char** environ;

namespace vel::executil {
namespace {

// Fixed lower-case names of the signals ("killed", "terminated"), so exit
// descriptions read the same on every system whatever its strsignal says.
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

using core::Fd;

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

// The parent's ends of the child's standard streams; -1 where the child has
// no pipe (null device or the tool's own stream).
struct Pipes {
  Fd in, out, err;
  void Close() {
    in.Reset();
    out.Reset();
    err.Reset();
  }
};


// The tool's children that the runners started, from their start until they
// are reaped; any other child of the tool was adopted (AdoptOrphans). One
// lock over the list, the starts, the walks of a tree and the reaping of the
// adopted, so that no pid a walk holds is reaped and reused meanwhile, and no
// runner's child is ever reaped by anyone but its runner.
std::mutex familyMu;
std::unordered_set<pid_t> spawned;
std::atomic<bool> adopting{false};

// Starts path with argv, the streams connected as cmd asks; the parent's
// pipe ends land in pipes.
Result<pid_t> Spawn(const std::string& path, const std::vector<std::string>& argv, const Command& cmd,
                    const std::vector<std::string>& env, bool ownGroup, Pipes& pipes) {
  const std::string& dir = cmd.dir;
  if (!dir.empty()) {
    // Checked here because a failed chdir in the child looks like a missing program.
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return Fail(Sprintf("chdir %s: %s", dir, ErrnoText(errno)));
    if (!S_ISDIR(st.st_mode)) return Fail(Sprintf("chdir %s: %s", dir, ErrnoText(ENOTDIR)));
  }
  Fd inR, outW, errW;
  bool ok = true;
  if (cmd.input) ok = ok && MakePipe(inR, pipes.in, false);
  if (Collects(cmd.out)) ok = ok && MakePipe(pipes.out, outW, false);
  if (Collects(cmd.err)) ok = ok && MakePipe(pipes.err, errW, false);
  if (!ok) return Fail(Sprintf("pipe: %s", ErrnoText(errno)));

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (cmd.input) {
    posix_spawn_file_actions_adddup2(&fa, inR.Get(), 0);
  } else if (cmd.in == Stream::Null) {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  if (cmd.out == Stream::Null) posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (Collects(cmd.out)) posix_spawn_file_actions_adddup2(&fa, outW.Get(), 1);
  if (cmd.err == Stream::Null) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  if (Collects(cmd.err)) posix_spawn_file_actions_adddup2(&fa, errW.Get(), 2);
  if (cmd.err == Stream::SameAsOut) posix_spawn_file_actions_adddup2(&fa, 1, 2);
  if (cmd.err == Stream::File) {
    posix_spawn_file_actions_addopen(&fa, 2, cmd.errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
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
  if (ownGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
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
  int rc = 0;
  {
    std::lock_guard family(familyMu);
    rc = ::posix_spawn(&pid, path.c_str(), &fa, &attr, cargv.data(), cenv.data());
    if (rc == 0) spawned.insert(pid);
  }
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Fail(Sprintf("fork/exec %s: %s", path, ErrnoText(rc)));
  for (Fd* fd : {&pipes.in, &pipes.out, &pipes.err}) {
    if (fd->Get() >= 0) ::fcntl(fd->Get(), F_SETFL, ::fcntl(fd->Get(), F_GETFL) | O_NONBLOCK);
  }
  return pid;
}

Result<void> CheckExecutable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(Sprintf("stat %s: %s", path, ErrnoText(errno)));
  if (S_ISDIR(st.st_mode)) return Fail(ErrnoText(EISDIR));
#if defined(__linux__)
  if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) return Fail(ErrnoText(errno));
#else
  if (::access(path.c_str(), X_OK) != 0) return Fail(ErrnoText(errno));
#endif
  return {};
}

// Bare names go through our own search of the context's PATH; a name with a slash is used as given.
Result<std::string> Resolve(std::string_view name, const core::Context& ctx) {
  if (name.find('/') != std::string_view::npos) return std::string(name);
  return SystemLookPath(name, ctx);
}

std::vector<std::string> Argv(std::string_view name, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.emplace_back(name);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Reaps a child that a runner started; from then on its pid is free.
Result<int> Reap(pid_t pid) {
  int status = 0;
  pid_t r = 0;
  while ((r = ::waitpid(pid, &status, 0)) != pid && errno == EINTR) {
  }
  const int err = errno;
  {
    std::lock_guard family(familyMu);
    spawned.erase(pid);
  }
  if (r != pid) return Fail(Sprintf("wait: %s", ErrnoText(err)));
  return status;
}

// Whether a waited-for child leads a process group of its own. On Linux it
// never does: a stop request ends it through the process tree (below), and in
// the tool's group a kill -9 of that group, which the tool cannot see, still
// takes the child with it; at a terminal the Ctrl+C and keyboard reach it as
// well (an editor, an attached server, ssh asking for a passphrase on
// /dev/tty, which a background group could not read). Elsewhere the tree is
// not to be read, so away from the terminal's foreground (a process manager,
// an editor's run button, a background job) each child leads a group that a
// stop request ends as a whole.
bool ChildLeadsItsGroup() {
#if defined(__linux__)
  return false;
#else
  Fd tty(::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC));
  return !(tty && ::tcgetpgrp(tty.Get()) == ::getpgrp());
#endif
}

#if defined(__linux__)
// A process as /proc/<pid>/stat shows it.
struct ProcessEntry {
  pid_t pid = 0, ppid = 0, group = 0;
  unsigned long long started = 0;  // clock ticks after boot
};

std::optional<ProcessEntry> ReadEntry(long pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  char buf[1024];
  ssize_t n = ::read(fd.Get(), buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  buf[n] = '\0';
  // "pid (name) state ppid pgrp session tty tpgid flags minflt cminflt majflt
  // cmajflt utime stime cutime cstime priority nice threads itrealvalue
  // starttime ...": the name may hold spaces and parentheses.
  const char* close = std::strrchr(buf, ')');
  char state = 0;
  long ppid = 0, group = 0;
  unsigned long long started = 0;
  if (close == nullptr || std::sscanf(close + 1,
                                      " %c %ld %ld %*s %*s %*s %*s %*s %*s %*s %*s"
                                      " %*s %*s %*s %*s %*s %*s %*s %*s %llu",
                                      &state, &ppid, &group, &started) != 4) {
    return std::nullopt;
  }
  return ProcessEntry{static_cast<pid_t>(pid), static_cast<pid_t>(ppid), static_cast<pid_t>(group), started};
}

// The running processes, from /proc.
std::vector<ProcessEntry> ProcessEntries() {
  std::vector<ProcessEntry> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    if (auto entry = ReadEntry(pid)) out.push_back(*entry);
  }
  ::closedir(proc);
  return out;
}

// Stops the child and every process below it, looking again until no new
// one turns up (a stopped process forks no more), and gives them all. What
// a process of the tree left behind when its parent ended first was adopted
// by the tool: those in the child's process group that started after it
// count as the child's too (a dev server whose npm is gone). The caller
// holds familyMu.
std::vector<pid_t> FreezeTree(pid_t root) {
  std::unordered_set<pid_t> frozen{root};
  std::vector<pid_t> order{root};
  ::kill(root, SIGSTOP);
  const pid_t self = ::getpid();
  const auto rootEntry = adopting.load() ? ReadEntry(root) : std::nullopt;
  auto leftBehind = [&](const ProcessEntry& p) {
    return rootEntry && p.ppid == self && !spawned.contains(p.pid) && p.group == rootEntry->group &&
           p.started >= rootEntry->started;
  };
  for (int round = 0; round < 32; ++round) {
    bool grew = false;
    for (const ProcessEntry& p : ProcessEntries()) {
      if (frozen.contains(p.pid) || !(frozen.contains(p.ppid) || leftBehind(p))) continue;
      ::kill(p.pid, SIGSTOP);
      frozen.insert(p.pid);
      order.push_back(p.pid);
      grew = true;
    }
    if (!grew) break;
  }
  return order;
}
#endif

// Ends the child with every process it started: its process group when it
// leads one, and on Linux also whatever is below it in the process tree
// (a child that shares the tool's group, a grandchild that left the group).
// The child is not reaped yet, so neither its pid nor its group can have
// been reused. Gives the processes of the tree that were killed.
std::vector<pid_t> EndTree(pid_t pid, bool ownGroup) {
  std::lock_guard family(familyMu);
#if defined(__linux__)
  std::vector<pid_t> tree = FreezeTree(pid);
#else
  std::vector<pid_t> tree{pid};
#endif
  if (ownGroup) ::kill(-pid, SIGKILL);
  for (pid_t p : tree) ::kill(p, SIGKILL);
  return tree;
}

// Once the tool adopts orphans, every process of a killed tree ends as its
// child (its parent was killed too): waits for them, a few seconds at most,
// and reaps them, so that nothing of the tree still holds a port or a
// process slot when the tool goes on or ends. The runners' own children are
// left to their runners.
void AwaitTree(std::vector<pid_t> tree) {
  if (!adopting.load()) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    {
      std::lock_guard family(familyMu);
      std::erase_if(tree, [](pid_t p) {
        if (spawned.contains(p)) return true;
        pid_t r = ::waitpid(p, nullptr, WNOHANG);
        if (r == p) return true;
        if (r == 0) return false;
        // Not ours yet (its parent is still on the way out), or gone.
        return ::kill(p, 0) != 0 && errno == ESRCH;
      });
    }
    if (tree.empty() || std::chrono::steady_clock::now() >= until) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Reaps the adopted children that have ended, never a runner's.
void ReapAdopted() {
  if (!adopting.load()) return;
  std::lock_guard family(familyMu);
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
    if (spawned.contains(info.si_pid)) break;
    ::waitpid(info.si_pid, nullptr, WNOHANG);
  }
#if defined(__linux__)
  // A runner's child that has ended is first in line: the others by the process table.
  const pid_t self = ::getpid();
  for (const ProcessEntry& p : ProcessEntries()) {
    if (p.ppid == self && !spawned.contains(p.pid)) ::waitpid(p.pid, nullptr, WNOHANG);
  }
#endif
}

// The children that a stop request to the tool ends: every waited-for child
// still running, not the ones started to outlive the tool.
struct LiveChild {
  pid_t pid;
  bool ownGroup;
};
std::mutex liveMu;
std::vector<LiveChild> liveChildren;

void AddLive(pid_t pid, bool ownGroup) {
  std::lock_guard lock(liveMu);
  liveChildren.push_back({pid, ownGroup});
}
void RemoveLive(pid_t pid) {
  std::lock_guard lock(liveMu);
  std::erase_if(liveChildren, [pid](const LiveChild& c) { return c.pid == pid; });
}

// Interrupt, terminate and hang-up requests go to every subscriber's pipe
// while at least one subscription is active; the handler only writes a byte.
// Subscribers that take the request (an InterruptWatch, a child killed on
// one) are counted: without any, the request ends the tool as it always
// did, after the children's trees.
constexpr int kSlots = 64;
std::atomic<int> slots[kSlots];  // descriptor + 1; 0 = free
std::atomic<int> inHandler{0};
std::mutex subscriptionMu;
int subscribers = 0;
std::atomic<int> takers{0};
struct sigaction previousInt, previousTerm, previousHup;

bool IsRequest(int sig) { return sig == SIGINT || sig == SIGTERM || sig == SIGHUP; }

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
  Result<void> Start(int fd, bool taker) {
    std::lock_guard lock(subscriptionMu);
    for (int i = 0; i < kSlots; ++i) {
      int expected = 0;
      if (slots[i].compare_exchange_strong(expected, fd + 1)) {
        slot_ = i;
        break;
      }
    }
    if (slot_ < 0) return Fail("too many programs running at once");
    taker_ = taker;
    if (taker_) takers.fetch_add(1);
    if (subscribers++ == 0) {
      struct sigaction sa {};
      sa.sa_handler = OnSignal;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      ::sigaction(SIGINT, &sa, &previousInt);
      ::sigaction(SIGTERM, &sa, &previousTerm);
      // A hang-up the tool was told to ignore (nohup) stays ignored.
      ::sigaction(SIGHUP, nullptr, &previousHup);
      if (previousHup.sa_handler != SIG_IGN) ::sigaction(SIGHUP, &sa, nullptr);
    }
    return {};
  }
  void End() {
    if (slot_ < 0) return;
    std::lock_guard lock(subscriptionMu);
    slots[slot_].store(0);
    slot_ = -1;
    if (taker_) takers.fetch_sub(1);
    taker_ = false;
    if (--subscribers == 0) {
      ::sigaction(SIGINT, &previousInt, nullptr);
      ::sigaction(SIGTERM, &previousTerm, nullptr);
      ::sigaction(SIGHUP, &previousHup, nullptr);
    }
    // A handler still running may hold our descriptor; the pipe is closed after.
    while (inHandler.load() != 0) std::this_thread::yield();
  }
  ~Subscription() { End(); }

 private:
  int slot_ = -1;
  bool taker_ = false;
};

// A request that nobody takes has the effect it would have had without our
// handler: when that ends the tool, the children's trees end first; one that
// was ignored stays ignored; another handler (the tool server's) gets it.
void EndToolOnRequest(int sig) {
  std::lock_guard lock(subscriptionMu);
  if (takers.load() != 0 || subscribers == 0) return;
  struct sigaction& previous = sig == SIGINT ? previousInt : sig == SIGTERM ? previousTerm : previousHup;
  if (previous.sa_handler == SIG_IGN) return;
  if (previous.sa_handler == SIG_DFL) {
    std::lock_guard live(liveMu);
    std::vector<pid_t> killed;
    for (const auto& c : liveChildren) {
      auto tree = EndTree(c.pid, c.ownGroup);
      killed.insert(killed.end(), tree.begin(), tree.end());
    }
    AwaitTree(std::move(killed));
  }
  struct sigaction ours {};
  ::sigaction(sig, &previous, &ours);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  // Still here: the handler ran. What it left in place (a handler that
  // resets itself leaves the default) is what the next request meets.
  ::sigaction(sig, &ours, &previous);
}

constexpr unsigned char kWaited = 'W';
constexpr unsigned char kCancelled = 'C';

// Writes to a pipe whose reader may be gone, without a SIGPIPE reaching the
// tool (tests and libraries do not all ignore it).
ssize_t WriteNoSignal(int fd, const char* data, std::size_t n) {
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  ssize_t w = ::write(fd, data, n);
  if (w < 0 && errno == EPIPE) {
    int saved = errno;
    timespec zero{0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) == SIGPIPE) {
    }
    errno = saved;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return w;
}

// One started child and everything that watches it: the streams, the waiter
// for its end, the cancel mark and the interrupt subscription.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    // Only when Pump never ran: the child must not outlive its watchers unreaped.
    if (!waiter_.joinable()) return;
    auto tree = EndTree(pid_, ownGroup_);
    RemoveLive(pid_);
    onCancel_.reset();
    waiter_.join();
    (void)Reap(pid_);
    AwaitTree(std::move(tree));
  }

  Result<void> Start(const Command& cmd, bool background, const core::Context& ctx) {
    if (auto ok = CheckStreams(cmd, background); !ok) return ok;
    auto path = Resolve(cmd.name, ctx);
    if (!path) return std::unexpected(path.error());
    std::vector<std::string> env = cmd.extraEnv.empty() ? Environ() : MergeEnv(Environ(), cmd.extraEnv, false);
    // One pipe wakes the pump for everything: a signal number from the
    // handler, the waiter's end mark or a cancel mark.
    if (!MakePipe(wakeR_, wakeW_, true)) return Fail(Sprintf("pipe: %s", ErrnoText(errno)));
    // Subscribed before the start so no request slips between start and wait.
    // A child meant to outlive the tool does not watch for requests.
    killOnInterrupt_ = cmd.killOnInterrupt;
    if (cmd.killOnInterrupt) {
      if (auto r = sub_.Start(wakeW_.Get(), true); !r) return r;
    } else if (!cmd.ownProcessGroup) {
      // Without a free slot a request keeps its usual effect on the tool.
      (void)sub_.Start(wakeW_.Get(), false);
    }
    if (cmd.in == Stream::Inherit || cmd.out == Stream::Inherit || cmd.err == Stream::Inherit) FlushConsole(ctx);
    ownGroup_ = cmd.ownProcessGroup || ChildLeadsItsGroup();
    auto pid = Spawn(*path, Argv(cmd.name, cmd.args), cmd, env, ownGroup_, pipes_);
    if (!pid) {
      sub_.End();
      // A request that came while we were starting still ends the tool as it would have.
      unsigned char b = 0;
      while (::read(wakeR_.Get(), &b, 1) == 1) {
        if (IsRequest(b)) {
          ::raise(b);
          break;
        }
      }
      return std::unexpected(pid.error());
    }
    pid_ = *pid;
    if (!cmd.ownProcessGroup) AddLive(pid_, ownGroup_);
    if (cmd.input) input_ = *cmd.input;
    if (pipes_.in && input_.empty()) pipes_.in.Reset();
    teeOut_ = cmd.out == Stream::Tee ? &ctx.Out() : nullptr;
    teeErr_ = cmd.err == Stream::Tee ? &ctx.Err() : nullptr;
    // The waiter only observes the end (WNOWAIT); the pump reaps, so the pid
    // cannot be reused by another process before a kill.
    int wakeFd = wakeW_.Get();
    pid_t child = pid_;
    waiter_ = std::thread([child, wakeFd] {
      siginfo_t info{};
      while (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
      }
      WriteByte(wakeFd, kWaited);
    });
    onCancel_.emplace(cmd.cancel, std::function<void()>([wakeFd] { WriteByte(wakeFd, kCancelled); }));
    return {};
  }

  // Asks the pump to kill the child; callable from any thread until the pump ends.
  void RequestKill() { WriteByte(wakeW_.Get(), kCancelled); }

  // Drives the streams until the child has ended and its output is read,
  // then reaps it.
  Result<Finished> Pump() {
    Finished end;
    bool ended = false, stop = false;
    std::vector<pid_t> killed;
    std::size_t written = 0;
    char buf[65536];
    for (;;) {
      bool open = pipes_.out.Get() >= 0 || pipes_.err.Get() >= 0;
      // A child killed on request is not waited for beyond its own end: a
      // grandchild may still hold the pipes.
      if (ended && (!open || stop)) break;
      pollfd fds[4];
      nfds_t n = 0;
      fds[n++] = {wakeR_.Get(), POLLIN, 0};
      auto watch = [&](const Fd& fd, short events) {
        if (fd.Get() < 0) return -1;
        fds[n] = {fd.Get(), events, 0};
        return static_cast<int>(n++);
      };
      const int outAt = watch(pipes_.out, POLLIN), errAt = watch(pipes_.err, POLLIN), inAt = watch(pipes_.in, POLLOUT);
      if (::poll(fds, n, -1) < 0) {
        if (errno == EINTR) continue;
        // Nothing can be watched any more: end the child rather than hang.
        if (!stop) killed = EndTree(pid_, ownGroup_);
        stop = true;
        pipes_.Close();
        continue;
      }
      if (fds[0].revents != 0) {
        // Read everything pending: a request that arrives with the child's
        // end (Ctrl+C reaches the whole process group) counts as the request.
        unsigned char b = 0;
        while (::read(wakeR_.Get(), &b, 1) == 1) {
          if (b == kWaited) {
            ended = true;
          } else if (IsRequest(b) && !killOnInterrupt_) {
            // Someone else takes the request, or it ends the tool here.
            EndToolOnRequest(b);
          } else if (!stop) {
            stop = true;
            killed = EndTree(pid_, ownGroup_);
          }
        }
      }
      for (int at : {outAt, errAt}) {
        if (at < 0 || fds[at].revents == 0) continue;
        bool isOut = at == outAt;
        Fd& fd = isOut ? pipes_.out : pipes_.err;
        ssize_t r = ::read(fd.Get(), buf, sizeof buf);
        if (r > 0) {
          std::string_view chunk(buf, static_cast<std::size_t>(r));
          (isOut ? end.out : end.err).append(chunk);
          if (std::ostream* to = isOut ? teeOut_ : teeErr_) {
            *to << chunk;
            to->flush();
          }
        } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
          fd.Reset();
        }
      }
      if (inAt >= 0 && fds[inAt].revents != 0) {
        ssize_t w = WriteNoSignal(pipes_.in.Get(), input_.data() + written, input_.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // A child that closed its input has taken all it wants.
        if (w < 0 && errno != EINTR && errno != EAGAIN) written = input_.size();
        if (written == input_.size()) pipes_.in.Reset();
      }
    }
    pipes_.Close();
    onCancel_.reset();
    waiter_.join();
    RemoveLive(pid_);
    auto status = Reap(pid_);
    AwaitTree(std::move(killed));
    ReapAdopted();
    sub_.End();
    if (!status) return std::unexpected(status.error());
    end.stopped = stop;
    if (!(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)) {
      Error exitErr = ExitErrorFor(*status);
      end.exitText = exitErr.Message();
      end.status = exitErr.Status();
    }
    return end;
  }

 private:
  Fd wakeR_, wakeW_;
  Pipes pipes_;
  Subscription sub_;
  pid_t pid_ = -1;
  bool ownGroup_ = false;
  bool killOnInterrupt_ = false;
  std::string input_;
  std::ostream* teeOut_ = nullptr;  // the context's streams that take a copy (Tee)
  std::ostream* teeErr_ = nullptr;
  std::thread waiter_;
  std::optional<std::stop_callback<std::function<void()>>> onCancel_;
};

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

Result<std::string> SystemLookPath(std::string_view name, const core::Context& ctx) {
  return LookPathUnix(name, ctx.Getenv("PATH"), CheckExecutable);
}

Result<void> CheckRunnable(const std::string& path) {
  return CheckExecutable(path);
}

std::vector<std::string> ProcessEnviron() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

std::unique_ptr<Runner> NewSystemRunner(const core::Context& ctx) { return std::make_unique<ChildRunner<Child>>(ctx); }

void AdoptOrphans() {
#if defined(__linux__)
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0) adopting.store(true);
#endif
}

struct InterruptWatch::Impl {
  Fd read, write;
  Subscription sub;
  int seen = 0;
};

InterruptWatch::InterruptWatch() : impl_(std::make_unique<Impl>()) {
  if (!MakePipe(impl_->read, impl_->write, true)) return;
  // Without a free slot requests keep their usual effect: the tool ends.
  (void)impl_->sub.Start(impl_->write.Get(), true);
}

// The subscription ends before the pipe closes (members go in reverse order).
InterruptWatch::~InterruptWatch() = default;

int InterruptWatch::Requested() {
  unsigned char b = 0;
  while (impl_->read.Get() >= 0 && ::read(impl_->read.Get(), &b, 1) == 1) {
    if (IsRequest(b)) impl_->seen = b;
  }
  return impl_->seen;
}

}  // namespace vel::executil
