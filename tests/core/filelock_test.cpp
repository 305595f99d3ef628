/*
 * Checks FileLock across processes and threads, each test in a fresh temporary folder made by the
 * fixture. A pipe orders what a forked child does against the parent, so the child's Acquire runs
 * only while the lock's state is known. The child's exit status is then collected by polling with
 * a time limit. One test shows the lock keeps out a second process and a second thread until
 * Release. The other shows that a holder killed with SIGKILL leaves the lock free.
 */
#include "core/filelock.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace vel::core {
namespace {

using namespace std::chrono_literals;

class LockFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vel-lock-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/state.lock";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // The status of the child, or -1 while it still runs after `wait`.
  static int Reap(pid_t pid, std::chrono::milliseconds wait) {
    auto until = std::chrono::steady_clock::now() + wait;
    int status = 0;
    // waitpid with WNOHANG returns 0 while the child still runs, so this loop polls every 10 ms
    // until the time is up.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) return -1;
      std::this_thread::sleep_for(10ms);
    }
    return status;
  }

  std::string dir_, path_;
};

TEST_F(LockFolder, ExcludesOtherProcessesAndThreadsUntilReleased) {
  // The child is made before the lock is taken: a child that inherited the
  // holder's descriptor would share its lock.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(go[1]);
    char b = 0;
    // The child blocks here until the parent holds the lock, so its Acquire is tried only while
    // the lock is taken; exit code 2 tells a broken pipe apart from a refused lock (1).
    if (::read(go[0], &b, 1) != 1) _exit(2);
    _exit(FileLock::Acquire(path_) ? 0 : 1);
  }
  ::close(go[0]);
  auto held = FileLock::Acquire(path_);
  ASSERT_TRUE(held) << held.error().Message();
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);
  std::atomic<bool> threadGot{false};
  std::thread other([&] {
    auto lock = FileLock::Acquire(path_);
    threadGot = lock.has_value();
  });

  // If the child's Acquire had returned while the lock was held, the child would already have
  // exited with 0 or 1, so a child still running after 300 ms shows it is waiting.
  EXPECT_EQ(Reap(child, 300ms), -1) << "the other process got the lock while it was held";
  EXPECT_FALSE(threadGot.load()) << "another thread got the lock while it was held";
  held->Release();
  other.join();
  // The thread's Acquire returns a lock only after Release, which is why the same flag was false
  // before it.
  EXPECT_TRUE(threadGot.load());
  int status = Reap(child, 10s);
  ASSERT_NE(status, -1);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(LockFolder, AKilledHolderLeavesItFree) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = FileLock::Acquire(path_);
    char b = lock ? 'y' : 'n';
    (void)!::write(ready[1], &b, 1);
    ::pause();
    _exit(0);
  }
  ::close(ready[1]);
  char b = 0;
  ASSERT_EQ(::read(ready[0], &b, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(b, 'y');
  ::kill(child, SIGKILL);
  ASSERT_NE(Reap(child, 10s), -1);
  auto lock = FileLock::Acquire(path_);
  EXPECT_TRUE(lock);
}

}  // namespace
}  // namespace vel::core
