#include <windows.h>

#include <memory>

#include "core/error.h"
#include "core/format.h"
#include "core/handle.h"
#include "mcpserver/pool.h"

namespace vel::mcpserver {
namespace {

DWORD WINAPI RunBody(LPVOID arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return 0;
}

}  // namespace

Result<void> StartThread(std::function<void()> body, std::size_t stackBytes) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  core::Handle thread(CreateThread(nullptr, stackBytes, &RunBody, owned.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread) return Fail(Sprintf("starting a thread: error %d", static_cast<int>(GetLastError())));
  // The thread owns its body now; the handle is not needed to let it run.
  (void)owned.release();
  return {};
}

}  // namespace vel::mcpserver
