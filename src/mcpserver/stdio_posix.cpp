#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <utility>

#include "core/context.h"
#include "core/format.h"
#include "mcpserver/stdio.h"

namespace vel::mcpserver {
namespace {

// Set by the first interrupt, whose handler also wakes the thread waiting in
// read() (reading moves between the pool's threads) with SIGURG, so the read
// ends with EINTR. An interrupt that comes just before the read starts finds
// standard input already replaced by the null device, whose read ends at once.
volatile sig_atomic_t interrupted = 0;
int nullInput = -1;   // the null device, opened by Take
int savedInput = -1;  // standard input itself, kept open (a client's late writes are not refused) and given back by Release
// The thread inside Read, published only while it is there, so that the
// handler never signals a thread that may have ended.
std::atomic<bool> inRead{false};
std::atomic<pthread_t> reader{};
// What SIGINT and SIGURG did before Take.
struct sigaction earlierInterrupt, earlierWake;
bool interruptTaken = false;

void OnInterrupt(int) {
  int saved = errno;
  interrupted = 1;
  if (nullInput >= 0) ::dup2(nullInput, STDIN_FILENO);
  if (inRead.load()) ::pthread_kill(reader.load(), SIGURG);
  errno = saved;
}

void OnWake(int) {}

// Gives SIGINT back what it did before Take.
void RestoreInterrupt() {
  if (!interruptTaken) return;
  ::sigaction(SIGINT, &earlierInterrupt, nullptr);
  ::sigaction(SIGURG, &earlierWake, nullptr);
  interruptTaken = false;
}

}  // namespace

Result<void> ProtocolStdio::Take() {
  core::ProcessContext().Out().flush();
  std::cout.flush();
  std::fflush(stdout);
  core::Fd protocol(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
  if (!protocol) return Fail(Sprintf("standard output: %s", core::ErrnoText(errno)));
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return Fail(Sprintf("standard output: %s", core::ErrnoText(errno)));
  protocol_ = std::move(protocol);

  // A first interrupt ends reading, so that the calls in flight are still
  // answered; the handler goes after one use (SA_RESETHAND), so a second
  // interrupt ends the process as before. No SA_RESTART: the waiting read
  // must end. A process started with interrupts ignored (a background job)
  // keeps ignoring them.
  struct sigaction current {};
  if (nullInput < 0) nullInput = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (savedInput < 0) savedInput = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  if (::sigaction(SIGINT, nullptr, &current) == 0 && current.sa_handler != SIG_IGN && nullInput >= 0 &&
      savedInput >= 0) {
    interrupted = 0;
    struct sigaction wake {};
    wake.sa_handler = &OnWake;
    sigemptyset(&wake.sa_mask);
    struct sigaction on {};
    on.sa_handler = &OnInterrupt;
    on.sa_flags = SA_RESETHAND;
    sigemptyset(&on.sa_mask);
    if (::sigaction(SIGURG, &wake, &earlierWake) == 0) {
      if (::sigaction(SIGINT, &on, &earlierInterrupt) == 0) {
        interruptTaken = true;
      } else {
        ::sigaction(SIGURG, &earlierWake, nullptr);
      }
    }
  }
  return {};
}

Result<std::size_t> ProtocolStdio::Read(char* buf, std::size_t n) {
  reader.store(::pthread_self());
  for (;;) {
    inRead.store(true);
    if (interrupted) {
      inRead.store(false);
      return 0;  // as at the end of input
    }
    ssize_t got = ::read(STDIN_FILENO, buf, n);
    int e = errno;
    inRead.store(false);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (e != EINTR) return Fail(Sprintf("reading standard input: %s", core::ErrnoText(e)));
  }
}

Result<void> ProtocolStdio::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(protocol_.Get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Sprintf("writing standard output: %s", core::ErrnoText(errno)));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void ProtocolStdio::Ending() { RestoreInterrupt(); }

void ProtocolStdio::Release() {
  Ending();
  if (savedInput >= 0) {
    core::Fd saved(std::exchange(savedInput, -1));
    if (interrupted) ::dup2(saved.Get(), STDIN_FILENO);
  }
  if (!protocol_) return;
  core::ProcessContext().Out().flush();
  std::cout.flush();
  std::fflush(stdout);
  ::dup2(protocol_.Get(), STDOUT_FILENO);
  protocol_.Reset();
}

}  // namespace vel::mcpserver
