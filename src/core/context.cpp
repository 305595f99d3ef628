#include "core/context.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <thread>

#include "core/fileview.h"
#include "core/fsutil.h"
#include "core/stdstreams.h"

namespace vel::core {
namespace {

std::atomic<bool> detached{false};

// Standard output through stdio, collected in a buffer of its own so that a
// listing of many lines goes out in large blocks, remembering the system's
// reason for the first write that failed: a stream only knows that it failed,
// and errno is long gone by the time the command ends. Without a put area
// every write takes the lock, as stdio's own writes did, so a late write from
// another thread stays whole.
class StdoutBuf : public std::streambuf {
 public:
  int Failure() const { return failure_.load(); }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mu_);
    auto size = static_cast<std::size_t>(n);
    if (used_ + size <= sizeof buf_) {
      std::memcpy(buf_ + used_, s, size);
      used_ += size;
      return n;
    }
    if (!Drain()) return 0;
    if (size <= sizeof buf_ / 2) {
      std::memcpy(buf_, s, size);
      used_ = size;
      return n;
    }
    return static_cast<std::streamsize>(Put(s, size));
  }
  int sync() override {
    std::lock_guard lock(mu_);
    if (!Drain()) return -1;
    errno = 0;
    if (std::fflush(stdout) == 0) return 0;
    Record(errno);
    return -1;
  }

 private:
  std::size_t Put(const char* s, std::size_t n) {
    errno = 0;
    std::size_t done = WriteStdout(s, n);
    if (done != n) Record(errno);
    return done;
  }
  bool Drain() {
    std::size_t n = used_;
    used_ = 0;
    return Put(buf_, n) == n;
  }
  void Record(int err) {
    int none = 0;
    failure_.compare_exchange_strong(none, err != 0 ? err : EIO);
  }
  std::mutex mu_;
  char buf_[64 * 1024];
  std::size_t used_ = 0;
  std::atomic<int> failure_{0};
};

StdoutBuf& ProcessStdoutBuf() {
  static auto* buf = new StdoutBuf;  // never destroyed: detached threads may write late
  return *buf;
}

}  // namespace

const Context& ProcessContext() {
  static const Context* ctx = [] {
    auto* c = new Context;  // never destroyed: detached threads may outlive main
    PrepareStdStreams();
    c->out = new std::ostream(&ProcessStdoutBuf());
    c->err = &StdErrStream();
    c->in = &std::cin;
    // Standard output is buffered: what waits in it goes out before anything
    // is written to standard error or read from standard input (a question).
    c->err->tie(c->out);
    std::cin.tie(c->out);
    c->lookupEnv = [](std::string_view name) { return SystemGetenv(name); };
    c->workDir = [] { return Getwd(); };
    c->files = &RealFiles();
    c->now = [] { return Clock::now(); };
    c->steady = [] { return std::chrono::steady_clock::now(); };
    c->wait = [](Clock::duration d, const std::function<bool(Clock::duration)>& wake) {
      if (wake) return wake(d);
      std::this_thread::sleep_for(d);
      return false;
    };
    return c;
  }();
  return *ctx;
}

void Exit(int status) { throw ExitRequest{status}; }

Result<void> FlushOutput(const Context& ctx) {
  std::ostream& out = ctx.Out();
  out.flush();
  if (auto* buf = dynamic_cast<StdoutBuf*>(out.rdbuf()); buf != nullptr && buf->Failure() != 0) {
    return Fail("write /dev/stdout: " + ErrnoText(buf->Failure()));
  }
  // Another stream (a test's) that failed cannot say why.
  if (!out) return Fail("write /dev/stdout: write failed");
  return {};
}

void NoteDetachedThread() { detached.store(true); }

bool DetachedThreadsStarted() { return detached.load(); }

void EndWithoutDestructors(int status) {
  ProcessContext().out->flush();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  EndProcessNow(status);
}

}  // namespace vel::core
