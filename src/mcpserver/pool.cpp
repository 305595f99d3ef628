#include "mcpserver/pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "core/context.h"

namespace vel::mcpserver {

struct CallPool::State {
  std::mutex mu;
  std::condition_variable work;
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0;
  std::size_t waiting = 0;  // threads parked in Loop
  std::size_t max = 1;
  std::chrono::milliseconds idleLimit{0};
  bool ending = false;

  static void Loop(const std::shared_ptr<State>& s) {
    std::unique_lock lock(s->mu);
    for (;;) {
      ++s->waiting;
      bool got = s->work.wait_for(lock, s->idleLimit, [&] { return !s->queue.empty() || s->ending; });
      --s->waiting;
      if (!got || s->queue.empty()) break;  // idle too long, or the pool ends with nothing left
      std::function<void()> job = std::move(s->queue.front());
      s->queue.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // what the job captured goes before the next wait
      lock.lock();
    }
    --s->threads;
  }
};

CallPool::CallPool(std::size_t maxThreads, std::chrono::milliseconds idleLimit) : state_(std::make_shared<State>()) {
  if (maxThreads == 0) {
    // Long calls (a watch) hold a thread for minutes; quick ones must still find one.
    maxThreads = std::clamp<std::size_t>(4 * std::max(1u, std::thread::hardware_concurrency()), 16, 64);
  }
  state_->max = maxThreads;
  state_->idleLimit = idleLimit;
}

CallPool::~CallPool() {
  {
    std::lock_guard lock(state_->mu);
    state_->ending = true;
  }
  state_->work.notify_all();
}

Result<void> CallPool::Submit(std::function<void()> job) {
  std::unique_lock lock(state_->mu);
  state_->queue.push_back(std::move(job));
  if (state_->waiting >= state_->queue.size()) {
    lock.unlock();
    state_->work.notify_one();
    return {};
  }
  if (state_->threads >= state_->max) return {};  // the next thread that comes free takes it
  ++state_->threads;
  lock.unlock();
  core::NoteDetachedThread();
  auto started = StartThread([s = state_] { State::Loop(s); }, kCallThreadStack);
  if (started) return {};
  lock.lock();
  --state_->threads;
  if (state_->threads > 0) return {};  // a running thread takes it in turn
  state_->queue.pop_back();
  return started;
}

bool CallPool::TryHandOff(std::function<void()>& job) {
  std::unique_lock lock(state_->mu);
  if (state_->waiting > state_->queue.size()) {
    state_->queue.push_back(std::move(job));
    lock.unlock();
    state_->work.notify_one();
    return true;
  }
  if (state_->threads >= state_->max) return false;
  ++state_->threads;
  lock.unlock();
  // The new thread runs this job first; should it not start, the job comes back.
  auto first = std::make_shared<std::function<void()>>(std::move(job));
  core::NoteDetachedThread();
  auto started = StartThread(
      [s = state_, first] {
        (*first)();
        *first = nullptr;
        State::Loop(s);
      },
      kCallThreadStack);
  if (started) return true;
  job = std::move(*first);
  lock.lock();
  --state_->threads;
  return false;
}

bool CallPool::CanTakeAtOnce() const {
  std::lock_guard lock(state_->mu);
  return state_->waiting > state_->queue.size() || state_->threads < state_->max;
}

std::size_t CallPool::MaxThreads() const { return state_->max; }

std::size_t CallPool::Threads() const {
  std::lock_guard lock(state_->mu);
  return state_->threads;
}

}  // namespace vel::mcpserver
