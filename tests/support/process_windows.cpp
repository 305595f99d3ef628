// The child driver on CreateProcess: pipes read by threads, the child and
// everything it starts in one job, which stands in for the process group.
#include <winsock2.h>  // before windows.h, for the files batched after this one
#include <windows.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/context.h"
#include "core/wintext.h"
#include "support/process.h"

namespace vel::support {

// Shared through shared_ptr by Child and each reader thread, so detached readers can outlive the
// Child; mu guards out, err and open.
struct Child::Pipes {
  HANDLE process = nullptr;
  HANDLE job = nullptr;
  HANDLE in = nullptr;  // the test's end of the child's standard input
  std::mutex mu;
  std::condition_variable changed;
  std::string out, err;  // read but not yet handed to Child::out / Child::err
  int open = 0;          // readers still running

  // Runs when the last owner lets go, closing whichever handles are still set.
  ~Pipes() {
    for (HANDLE h : {process, job, in}) {
      if (h != nullptr) CloseHandle(h);
    }
  }
};

namespace {

using Clock = std::chrono::steady_clock;

// The quoting the C runtime's argument splitter undoes.
void QuoteArg(std::wstring& line, const std::wstring& a) {
  // An argument with no space, tab or quote goes bare; any other, the empty one included, is
  // quoted.
  if (!line.empty()) line.push_back(L' ');
  if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) {
    line += a;
    return;
  }
  line.push_back(L'"');
  std::size_t slashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Backslashes count only before a quote, where they are doubled plus one, so a\"b becomes
    // "a\\\"b".
    line.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    line.push_back(c);
  }
  line.append(slashes * 2, L'\\');
  line.push_back(L'"');
}

// Runs on a detached thread until end of file or a read error, handing each chunk over under the
// lock and waking Step; at the end it closes its handle and lowers open.
void ReadPipe(HANDLE from, std::shared_ptr<Child::Pipes> pipes, bool isOut) {
  char buf[65536];
  DWORD n = 0;
  while (::ReadFile(from, buf, sizeof buf, &n, nullptr) && n > 0) {
    std::lock_guard lock(pipes->mu);
    (isOut ? pipes->out : pipes->err).append(buf, n);
    pipes->changed.notify_all();
  }
  CloseHandle(from);
  std::lock_guard lock(pipes->mu);
  --pipes->open;
  pipes->changed.notify_all();
}

int MillisLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(0, left));
}

}  // namespace

Child::Child(const std::string& path, const std::vector<std::string>& args, const EnvMap& env, ChildOptions opts) {
  // pid_ stays -1, so Finish reports status 127 with this text.
  if (opts.terminal) {
    startError_ = "no pseudo-terminal on Windows";
    return;
  }
  auto pipes = std::make_shared<Pipes>();
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE inR = nullptr, outR = nullptr, outW = nullptr, errR = nullptr, errW = nullptr;
  // pipes->in is left to the Pipes destructor when pipes goes out of scope.
  auto closeAll = [&] {
    for (HANDLE* h : {&inR, &outR, &outW, &errR, &errW}) {
      if (*h != nullptr) CloseHandle(*h);
      *h = nullptr;
    }
  };
  // Large buffers, so that writing the input rarely waits for the child to read.
  if (!CreatePipe(&inR, &pipes->in, &sa, 1 << 20) || !CreatePipe(&outR, &outW, &sa, 1 << 16) ||
      (!opts.shareStderr && !CreatePipe(&errR, &errW, &sa, 1 << 16))) {
    startError_ = "pipe: " + core::win::ErrorText(GetLastError());
    closeAll();
    return;
  }
  // Left inheritable, the child would hold its own input's write end, so closing pipes->in would
  // never give it end of file.
  for (HANDLE h : {pipes->in, outR, errR}) {
    if (h != nullptr) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  }
  // With shared stderr the child gets the test's own error handle, made inheritable.
  HANDLE errChild = opts.shareStderr ? GetStdHandle(STD_ERROR_HANDLE) : errW;
  if (opts.shareStderr && errChild != nullptr && errChild != INVALID_HANDLE_VALUE) {
    SetHandleInformation(errChild, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }

  // The path also goes as lpApplicationName, so nothing is looked up on PATH.
  std::wstring app = core::win::Wide(path);
  std::wstring line;
  QuoteArg(line, app);
  for (const auto& a : args) QuoteArg(line, core::win::Wide(a));
  std::wstring block;
  for (const auto& [k, v] : env) {
    block += core::win::Wide(k + "=" + v);
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  std::wstring dir = core::win::Wide(opts.cwd);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inR;
  si.hStdOutput = outW;
  si.hStdError = errChild;
  PROCESS_INFORMATION pi{};
  // The process starts suspended and joins the job before it runs, so anything it starts is in the
  // job too.
  pipes->job = CreateJobObjectW(nullptr, nullptr);
  BOOL ok = CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE,
                           CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | CREATE_NO_WINDOW, block.data(),
                           dir.empty() ? nullptr : dir.c_str(), &si, &pi);
  // Taken before CloseHandle can overwrite the last error.
  DWORD startErr = GetLastError();
  // The child's ends are closed here, so the readers see end of file once the child and its
  // children let go of them.
  CloseHandle(inR);
  CloseHandle(outW);
  if (errW != nullptr) CloseHandle(errW);
  inR = outW = errW = nullptr;
  if (!ok) {
    startError_ = "spawn " + path + ": " + core::win::ErrorText(startErr);
    closeAll();
    return;
  }
  // Without a job, KillGroup can only end this one process.
  if (pipes->job != nullptr) AssignProcessToJobObject(pipes->job, pi.hProcess);
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  pipes->process = pi.hProcess;
  pid_ = static_cast<pid_t>(pi.dwProcessId);
  if (opts.closedStdout) {
    CloseHandle(outR);  // nobody will ever read
    outR = nullptr;
  }
  {
    std::lock_guard lock(pipes->mu);
    // Set before any reader starts, so no reader's decrement can come first.
    pipes->open = (outR != nullptr) + (errR != nullptr);
  }
  if (outR != nullptr) std::thread(ReadPipe, outR, pipes, true).detach();
  if (errR != nullptr) std::thread(ReadPipe, errR, pipes, false).detach();
  pipes_ = std::move(pipes);
}

// Nothing to do for a child that never started; otherwise an unreaped one is killed and given up
// to ten seconds.
Child::~Child() {
  if (!pipes_) return;
  CloseInput();
  if (status_ < 0) {
    KillGroup();
    WaitForSingleObject(pipes_->process, 10000);
  }
}

void Child::KillGroup() {
  if (!pipes_) return;
  // The job takes every process in it; TerminateProcess also covers a child outside any job.
  if (pipes_->job != nullptr) TerminateJobObject(pipes_->job, 1);
  TerminateProcess(pipes_->process, 1);
}

// Writes at most one 64 KiB chunk, then waits with timeout 0 so input is not held back; otherwise
// waits for reader data or for all readers to finish, then moves what arrived into out and err.
// True while a reader runs or input can still be written.
bool Child::Step(int timeoutMs, std::string_view* pending) {
  if (pending != nullptr && !pending->empty() && pipes_->in != nullptr) {
    DWORD n = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(pending->size(), 1 << 16));
    if (::WriteFile(pipes_->in, pending->data(), chunk, &n, nullptr)) {
      pending->remove_prefix(n);
    } else {
      CloseInput();  // the child closed its input
    }
    timeoutMs = 0;
  }
  std::unique_lock lock(pipes_->mu);
  pipes_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return !pipes_->out.empty() || !pipes_->err.empty() || pipes_->open == 0; });
  out += pipes_->out;
  err += pipes_->err;
  pipes_->out.clear();
  pipes_->err.clear();
  return pipes_->open > 0 || (pending != nullptr && !pending->empty() && pipes_->in != nullptr);
}

bool Child::Send(std::string_view bytes) {
  if (!pipes_) return false;
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!bytes.empty()) {
    if (pipes_->in == nullptr || Clock::now() >= deadline) return false;
    // WriteFile blocks, so the deadline is checked only between chunks.
    Step(0, &bytes);
  }
  return true;
}

void Child::CloseInput() {
  if (pipes_ && pipes_->in != nullptr) {
    CloseHandle(pipes_->in);
    pipes_->in = nullptr;
  }
}

bool Child::Pump(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!done(out)) {
    if (!pipes_ || Clock::now() >= deadline) return false;
    if (!Step(MillisLeft(deadline), nullptr)) return done(out);
  }
  return true;
}

RunResult Child::Finish(std::string_view input, std::chrono::milliseconds timeout) {
  RunResult result;
  if (!Started()) {
    result.status = 127;
    result.err = startError_;
    return result;
  }
  auto deadline = Clock::now() + timeout;
  bool killed = false;
  for (;;) {
    // Once the input is used up, and at once when it was empty, the child's input is closed.
    if (input.empty()) CloseInput();
    // The first expiry kills the job and allows five seconds to drain; a second one stops reading.
    if (Clock::now() >= deadline) {
      if (killed) break;  // something outside the job still holds the pipes
      KillGroup();
      killed = result.timedOut = true;
      deadline = Clock::now() + std::chrono::seconds(5);
    }
    if (!Step(MillisLeft(deadline), pipes_->in != nullptr ? &input : nullptr)) break;
  }
  CloseInput();
  WaitForSingleObject(pipes_->process, killed ? 5000 : INFINITE);
  DWORD code = 0;
  // -1 when the exit code cannot be read or the process is still running.
  status_ = GetExitCodeProcess(pipes_->process, &code) && code != STILL_ACTIVE ? static_cast<int>(code) : -1;
  result.status = status_;
  result.out = out;
  result.err = err;
  return result;
}

// A recorded status comes back unchanged, as does -1 for a child never started.
int Child::Wait(std::chrono::milliseconds timeout) {
  if (status_ >= 0 || !pipes_) return status_;
  DWORD waited = WaitForSingleObject(pipes_->process, static_cast<DWORD>(timeout.count()));
  DWORD code = 0;
  // At the timeout the job is killed and the exit code kept, while -1 is returned.
  if (waited != WAIT_OBJECT_0) {
    KillGroup();
    WaitForSingleObject(pipes_->process, 5000);
    if (GetExitCodeProcess(pipes_->process, &code)) status_ = static_cast<int>(code);
    return -1;
  }
  if (GetExitCodeProcess(pipes_->process, &code)) status_ = static_cast<int>(code);
  return status_;
}

// The block is NUL-terminated entries ending at an empty one.
EnvMap ProcessEnv() {
  EnvMap env;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return env;
  for (const wchar_t* e = block; *e != L'\0';) {
    std::wstring_view kv(e);
    e += kv.size() + 1;
    // Entries such as "=C:=C:\\" name the drives' working folders.
    auto eq = kv.find(L'=', 1);
    // The name is searched for '=' from index 1, and entries starting with '=' are skipped.
    if (kv.front() == L'=' || eq == std::wstring_view::npos) continue;
    env.emplace(core::win::Narrow(kv.substr(0, eq)), core::win::Narrow(kv.substr(eq + 1)));
  }
  FreeEnvironmentStringsW(block);
  return env;
}

std::optional<std::string> SetProcessEnv(const std::string& name, const std::optional<std::string>& value) {
  auto before = core::SystemGetenv(name);
  // Through the C runtime, which keeps its own copy for getenv and updates the system's.
  std::wstring wname = core::win::Wide(name);
  // An empty value removes the variable.
  _wputenv_s(wname.c_str(), value ? core::win::Wide(*value).c_str() : L"");
  return before;
}

}  // namespace vel::support
