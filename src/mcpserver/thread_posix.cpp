/*
 * Starts a detached thread with the given stack size: the body is moved to the heap, and ownership
 * of it passes to the new thread, which runs it and destroys it once it returns.
 */
#include <pthread.h>

#include <memory>

#include "core/error.h"
#include "core/format.h"
#include "mcpserver/pool.h"

namespace vel::mcpserver {
namespace {

void* RunBody(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

}  // namespace

Result<void> StartThread(std::function<void()> body, std::size_t stackBytes) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return Fail(Sprintf("starting a thread: %s", core::ErrnoText(rc)));
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, stackBytes);
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &RunBody, owned.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return Fail(Sprintf("starting a thread: %s", core::ErrnoText(rc)));
  (void)owned.release();
  return {};
}

}  // namespace vel::mcpserver
