#include "mcpserver/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vel::mcpserver {
namespace {

using namespace std::chrono_literals;

// A gate the jobs wait at until the test opens it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void Wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return open; });
  }
  void Open() {
    {
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
  }
};

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(CallPool, GrowsWhileAllAreBusyUpToItsBoundThenQueues) {
  auto gate = std::make_shared<Gate>();
  auto started = std::make_shared<std::atomic<int>>(0);
  auto finished = std::make_shared<std::atomic<int>>(0);
  CallPool pool(3, 10s);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(pool.Submit([=] {
      ++*started;
      gate->Wait();
      ++*finished;
    }).has_value());
  }
  // Three blocked jobs hold all three threads; the other two wait their turn.
  ASSERT_TRUE(WaitUntil([&] { return started->load() == 3; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(started->load(), 3);
  EXPECT_EQ(pool.Threads(), 3u);
  gate->Open();
  ASSERT_TRUE(WaitUntil([&] { return finished->load() == 5; }));
  EXPECT_EQ(pool.Threads(), 3u);  // parked, not ended
}

TEST(CallPool, ALongJobDoesNotHoldUpAQuickOne) {
  auto gate = std::make_shared<Gate>();
  auto quick = std::make_shared<std::atomic<bool>>(false);
  CallPool pool;
  EXPECT_GE(pool.MaxThreads(), 16u);
  ASSERT_TRUE(pool.Submit([gate] { gate->Wait(); }).has_value());
  ASSERT_TRUE(pool.Submit([quick] { *quick = true; }).has_value());
  EXPECT_TRUE(WaitUntil([&] { return quick->load(); }));
  gate->Open();
}

TEST(CallPool, IdleThreadsAreReusedAndEndAfterTheIdleLimit) {
  auto runs = std::make_shared<std::atomic<int>>(0);
  CallPool pool(4, 200ms);
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(pool.Submit([runs] { ++*runs; }).has_value());
    ASSERT_TRUE(WaitUntil([&] { return runs->load() == i + 1; }));
  }
  // One after the other: the one thread came back for each.
  EXPECT_EQ(pool.Threads(), 1u);
  EXPECT_TRUE(WaitUntil([&] { return pool.Threads() == 0; }));
  ASSERT_TRUE(pool.Submit([runs] { ++*runs; }).has_value());
  EXPECT_TRUE(WaitUntil([&] { return runs->load() == 21; }));
}

// A hand-off is taken only by a thread that runs it at once: an idle one or
// a new one, never the queue.
TEST(CallPool, HandOffOnlyToAThreadThatTakesItAtOnce) {
  auto gate = std::make_shared<Gate>();
  auto ran = std::make_shared<std::atomic<int>>(0);
  CallPool pool(2, 10s);
  std::function<void()> block = [gate, ran] {
    gate->Wait();
    ++*ran;
  };
  std::function<void()> second = block;
  ASSERT_TRUE(pool.TryHandOff(block));  // a new thread
  ASSERT_TRUE(pool.TryHandOff(second));
  ASSERT_TRUE(WaitUntil([&] { return pool.Threads() == 2u; }));
  // Both threads are busy and the bound is reached: the job stays the caller's.
  std::function<void()> third = [ran] { *ran += 10; };
  EXPECT_FALSE(pool.TryHandOff(third));
  ASSERT_TRUE(static_cast<bool>(third));
  gate->Open();
  ASSERT_TRUE(WaitUntil([&] { return ran->load() == 2; }));
  // Parked threads take it.
  ASSERT_TRUE(WaitUntil([&] { return pool.TryHandOff(third); }));
  EXPECT_TRUE(WaitUntil([&] { return ran->load() == 12; }));
  EXPECT_EQ(pool.Threads(), 2u);
}

// The nesting limit of messages is sized for this stack: a deep recursion fits.
TEST(CallPool, ThreadsHaveTheStackTheirCallsNeed) {
  auto depth = std::make_shared<std::atomic<int>>(0);
  CallPool pool(1, 10s);
  ASSERT_TRUE(pool.Submit([depth] {
    // About 2 MiB of frames, half of what a call thread has.
    std::function<int(int)> down = [&](int n) -> int {
      volatile char frame[1024];
      frame[0] = 1;
      frame[sizeof frame - 1] = 1;
      return n == 0 ? 0 : down(n - 1) + frame[0];
    };
    *depth = down(2000);
  }).has_value());
  EXPECT_TRUE(WaitUntil([&] { return depth->load() == 2000; }));
}

}  // namespace
}  // namespace vel::mcpserver
