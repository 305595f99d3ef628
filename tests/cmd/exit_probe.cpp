// The tool's entry point around a tree of its own: no command of the tool
// holds a temporary and can end through Die yet, so this shows what every
// such command gets. `hold <folder>` makes the folder (owned by an object),
// then ends through Die; `hold-and-end-now <folder>` does the same but ends
// the process on the spot, as the tool used to; `throw` lets an exception
// escape the handler; `end-beside-a-held-lock` dies with status 4 while a
// thread it left running holds a lock of the system's (on Windows the
// loader's, which a thread holds while it starts or ends).
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "cli/command.h"
#include "cmd/root.h"
#include "core/context.h"
#include "output/output.h"

namespace {

// A folder that lives as long as its owner, like a decrypted working copy.
class OwnedFolder {
 public:
  explicit OwnedFolder(std::filesystem::path path) : path_(std::move(path)) {
    std::filesystem::create_directory(path_);
    std::ofstream(path_ / "secret.txt") << "plain text";
  }
  ~OwnedFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  OwnedFolder(const OwnedFolder&) = delete;
  OwnedFolder& operator=(const OwnedFolder&) = delete;

 private:
  std::filesystem::path path_;
};

// Holds the lock until the process ends; true once it is held.
bool HoldASystemLock() {
#ifdef _WIN32
  using LockLoader = LONG(NTAPI*)(ULONG flags, ULONG* state, ULONG_PTR* cookie);
  auto lock = reinterpret_cast<LockLoader>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "LdrLockLoaderLock")));
  if (lock == nullptr) return false;
  std::atomic<bool> held{false};
  vel::core::NoteDetachedThread();
  std::thread([lock, &held] {
    ULONG_PTR cookie = 0;
    lock(0, nullptr, &cookie);
    held = true;
    Sleep(INFINITE);
  }).detach();
  while (!held.load()) Sleep(1);
  return true;
#else
  return false;
#endif
}

std::unique_ptr<vel::cli::Command> newProbeRoot() {
  using vel::cli::Command;
  auto root = std::make_unique<Command>("probe", "exit probe");
  auto hold = std::make_unique<Command>("hold <folder>", "hold a folder, then die");
  hold->args = vel::cli::ExactArgs(1);
  hold->run = [](Command&, const vel::cli::Args& args) -> vel::Result<void> {
    OwnedFolder folder(args[0]);
    vel::output::Die(3, "giving up with %s held", args[0]);
  };
  auto endNow = std::make_unique<Command>("hold-and-end-now <folder>", "hold a folder, then end at once");
  endNow->args = vel::cli::ExactArgs(1);
  endNow->run = [](Command&, const vel::cli::Args& args) -> vel::Result<void> {
    OwnedFolder folder(args[0]);
    vel::core::EndWithoutDestructors(3);
  };
  auto thrower = std::make_unique<Command>("throw", "let an exception escape");
  thrower->run = [](Command&, const vel::cli::Args&) -> vel::Result<void> { throw std::runtime_error("boom"); };
  auto locked = std::make_unique<Command>("end-beside-a-held-lock", "die while another thread holds a lock");
  locked->run = [](Command&, const vel::cli::Args&) -> vel::Result<void> {
    if (!HoldASystemLock()) vel::output::Die(2, "no lock to hold here");
    vel::output::Die(4, "ending");
  };
  root->AddAll(std::move(hold), std::move(endNow), std::move(thrower), std::move(locked));
  return root;
}

}  // namespace

int main(int argc, char** argv) { return vel::cmd::Main(argc, argv, newProbeRoot); }
