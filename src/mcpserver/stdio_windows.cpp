#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <utility>

#include "core/context.h"
#include "core/format.h"
#include "core/wintext.h"
#include "mcpserver/stdio.h"

namespace vel::mcpserver {
namespace {

// The standard output handle before Take, given back by Release.
HANDLE savedStdout = nullptr;
// Standard input as Take found it.
HANDLE input = INVALID_HANDLE_VALUE;

// What the console's control routine and the reading thread share. The
// routine runs on a thread of the system's: a first Ctrl+C (or Ctrl+Break)
// marks the interrupt and cancels the read that waits, so reading ends as at
// the end of input; a later one, or one after reading has ended, is left to
// the default routine, which ends the process at once.
struct Interrupt {
  std::mutex mu;
  bool reading = false;      // from Take until Ending
  bool interrupted = false;  // the first interrupt came while reading
  bool inRead = false;       // a thread is in Read, between its look at the mark and its return
  HANDLE reader = nullptr;   // that thread, while inRead
};
// Never freed: the routine's thread may still run while the process ends.
Interrupt& Shared() {
  static Interrupt* s = new Interrupt;
  return *s;
}
bool routineAdded = false;

// A real handle of the calling thread, open for as long as the thread lives
// (reading moves between the pool's threads), for the routine's cancel.
HANDLE ThisThread() {
  thread_local core::Handle self;
  HANDLE h = nullptr;
  if (!self && DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &h, THREAD_TERMINATE, FALSE, 0)) {
    self.Reset(h);
  }
  return self.Get();
}

BOOL WINAPI OnControl(DWORD type) { return ProtocolStdio::ConsoleEvent(type) ? TRUE : FALSE; }

}  // namespace

bool ProtocolStdio::ConsoleEvent(unsigned long type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return false;
  Interrupt& s = Shared();
  std::unique_lock<std::mutex> lock(s.mu);
  if (!s.reading || s.interrupted) return false;
  s.interrupted = true;
  // The reader may be past its look at the mark but not yet waiting in the
  // read, where a cancel finds nothing: cancel until it has left Read.
  while (s.inRead) {
    if (s.reader == nullptr || !CancelSynchronousIo(s.reader)) {
      if (s.reader == nullptr || GetLastError() != ERROR_NOT_FOUND) return false;  // cannot wake it: end at once
    }
    lock.unlock();
    Sleep(1);
    lock.lock();
  }
  return true;
}

Result<void> ProtocolStdio::Take() {
  core::ProcessContext().Out().flush();
  std::cout.flush();
  std::fflush(stdout);
  core::Fd protocol(::_dup(1));
  if (!protocol) return Fail(Sprintf("standard output: %s", core::ErrnoText(errno)));
  if (::_dup2(2, 1) < 0) return Fail(Sprintf("standard output: %s", core::ErrnoText(errno)));
  // Lines go out as written: no CR before LF, on the protocol and on what now goes to
  // standard error in its place.
  ::_setmode(protocol.Get(), _O_BINARY);
  ::_setmode(1, _O_BINARY);
  ::_setmode(0, _O_BINARY);
  // Children started from now on get standard error as their standard output too.
  savedStdout = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
  protocol_ = std::move(protocol);

  input = GetStdHandle(STD_INPUT_HANDLE);
  {
    Interrupt& s = Shared();
    std::lock_guard<std::mutex> lock(s.mu);
    s.reading = true;
    s.interrupted = false;
  }
  // A process started with Ctrl+C ignored keeps ignoring it: the system then
  // hands that event to no routine.
  if (!routineAdded) routineAdded = SetConsoleCtrlHandler(&OnControl, TRUE) != FALSE;
  return {};
}

Result<std::size_t> ProtocolStdio::Read(char* buf, std::size_t n) {
  Interrupt& s = Shared();
  HANDLE self = ThisThread();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.interrupted) return 0;  // as at the end of input
    s.inRead = true;
    s.reader = self;
  }
  DWORD chunk = static_cast<DWORD>(n > (1u << 30) ? (1u << 30) : n);
  DWORD got = 0;
  BOOL ok = ReadFile(input, buf, chunk, &got, nullptr);
  DWORD err = ok ? ERROR_SUCCESS : GetLastError();
  bool interrupted = false;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.inRead = false;
    s.reader = nullptr;
    interrupted = s.interrupted;
  }
  if (ok) return static_cast<std::size_t>(got);
  // The writer's end closed: the end of input.
  if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return 0;
  if (interrupted) return 0;
  return Fail(Sprintf("reading standard input: %s", core::win::ErrorText(err)));
}

Result<void> ProtocolStdio::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    unsigned chunk = static_cast<unsigned>(bytes.size() > (1u << 30) ? (1u << 30) : bytes.size());
    int n = ::_write(protocol_.Get(), bytes.data(), chunk);
    if (n < 0) return Fail(Sprintf("writing standard output: %s", core::ErrnoText(errno)));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void ProtocolStdio::Ending() {
  Interrupt& s = Shared();
  std::lock_guard<std::mutex> lock(s.mu);
  s.reading = false;
}

void ProtocolStdio::Release() {
  Ending();
  if (routineAdded) {
    SetConsoleCtrlHandler(&OnControl, FALSE);
    routineAdded = false;
  }
  if (!protocol_) return;
  core::ProcessContext().Out().flush();
  std::cout.flush();
  std::fflush(stdout);
  ::_dup2(protocol_.Get(), 1);
  protocol_.Reset();
  if (savedStdout != nullptr) SetStdHandle(STD_OUTPUT_HANDLE, savedStdout);
  savedStdout = nullptr;
}

}  // namespace vel::mcpserver
