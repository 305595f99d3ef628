// The runner on CreateProcess (Windows).
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/format.h"
#include "core/handle.h"
#include "core/wintext.h"
#include "executil/executil.h"
#include "executil/internal.h"

namespace vel::executil {
namespace {

using core::win::Narrow;
using core::win::Wide;

std::string LastErrorText(DWORD code) { return core::win::ErrorText(code); }

// The quoting the C runtime's argument splitter undoes.
void AppendArg(std::string& cmd, const std::string& s) {
  if (!cmd.empty()) cmd.push_back(' ');
  if (s.empty()) {
    cmd += "\"\"";
    return;
  }
  bool needsBackslash = s.find_first_of("\"\\") != std::string::npos;
  bool hasSpace = s.find_first_of(" \t") != std::string::npos;
  if (!needsBackslash && !hasSpace) {
    cmd += s;
    return;
  }
  if (!needsBackslash) {
    cmd += "\"" + s + "\"";
    return;
  }
  if (hasSpace) cmd.push_back('"');
  int slashes = 0;
  for (char c : s) {
    if (c == '\\') {
      ++slashes;
    } else if (c == '"') {
      for (; slashes > 0; --slashes) cmd.push_back('\\');
      cmd.push_back('\\');
    } else {
      slashes = 0;
    }
    cmd.push_back(c);
  }
  if (hasSpace) {
    for (; slashes > 0; --slashes) cmd.push_back('\\');
    cmd.push_back('"');
  }
}

// Batch files run in cmd.exe, which splits and expands the command line by its own
// rules before the batch file or any program it starts sees it.
bool IsBatch(std::string_view path) {
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos || path.find_first_of("\\/", dot) != std::string_view::npos) return false;
  std::string ext(path.substr(dot));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".bat" || ext == ".cmd";
}

// Arguments cmd.exe would expand (%NAME%), end a line at, or whose quotes would
// change its idea of what is quoted: no quoting passes them on intact.
bool BatchSafe(std::string_view s) { return s.find_first_of(std::string_view("%\"\r\n\0", 5)) == std::string_view::npos; }

// One argument for a batch file: quoted when cmd.exe would otherwise split it or
// read an operator in it (& | < > ^ ( ) and its separators , ; =); inside quotes the
// C runtime's rule for trailing backslashes holds, for programs the batch file passes %* to.
void AppendBatchArg(std::string& cmd, std::string_view s) {
  cmd.push_back(' ');
  if (!s.empty() && s.find_first_of(" \t&|<>^(),;=") == std::string_view::npos) {
    cmd += s;
    return;
  }
  cmd.push_back('"');
  cmd += s;
  for (auto i = s.size(); i > 0 && s[i - 1] == '\\'; --i) cmd.push_back('\\');
  cmd.push_back('"');
}

// cmd.exe from the system folder (not a planted one, not %ComSpec%): /d skips the
// AutoRun commands, /v:off delayed expansion (!NAME!), and /s /c runs the quoted
// line as it stands. The batch file is named by its full path, so cmd.exe does
// not search the working folder for it.
Result<std::pair<std::string, std::string>> BatchCommand(const std::string& path,
                                                         const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (!BatchSafe(a)) return Fail(Sprintf("exec: %s: argument %s cannot be passed to a batch file", path, Quote(a)));
  }
  if (!BatchSafe(path)) return Fail(Sprintf("exec: %s: a batch file path cannot hold %%", path));
  wchar_t sys[MAX_PATH];
  UINT n = GetSystemDirectoryW(sys, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return Fail(Sprintf("system folder: %s", LastErrorText(GetLastError())));
  std::string line = "cmd.exe /d /v:off /s /c \"\"" + path + "\"";
  for (const auto& a : args) AppendBatchArg(line, a);
  line.push_back('"');
  return std::pair{Narrow(std::wstring_view(sys, n)) + "\\cmd.exe", line};
}

using core::Handle;

bool IsFile(const std::string& path) {
  DWORD attrs = GetFileAttributesW(Wide(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

Result<std::string> Resolve(std::string_view name, const core::Context& ctx) {
  if (name.find_first_of(":\\/") != std::string_view::npos) return std::string(name);
  return SystemLookPath(name, ctx);
}


// An inheritable handle for one of the child's streams; the parent's end of
// a pipe lands in `parentEnd`.
Result<void> ChildHandle(Stream s, DWORD stdId, bool input, Handle& child, Handle& parentEnd,
                         const std::string& file = {}) {
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (s == Stream::File) {
    // Shared for deletion, so the tool can remove the file while the child still writes.
    child.Reset(CreateFileW(Wide(file).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!child) return Fail(Sprintf("open %s: %s", file, LastErrorText(GetLastError())));
    return {};
  }
  if (s == Stream::Null) {
    child.Reset(CreateFileW(L"NUL", input ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                            OPEN_EXISTING, 0, nullptr));
    if (!child) return Fail(Sprintf("open NUL: %s", LastErrorText(GetLastError())));
    return {};
  }
  if (s == Stream::Inherit) {
    HANDLE own = GetStdHandle(stdId);
    if (own == nullptr || own == INVALID_HANDLE_VALUE) return {};  // no console stream to hand on
    HANDLE dup = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
      return Fail(Sprintf("duplicate handle: %s", LastErrorText(GetLastError())));
    }
    child.Reset(dup);
    return {};
  }
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, &sa, 0)) return Fail(Sprintf("pipe: %s", LastErrorText(GetLastError())));
  child.Reset(input ? r : w);
  parentEnd.Reset(input ? w : r);
  SetHandleInformation(parentEnd.Get(), HANDLE_FLAG_INHERIT, 0);
  return {};
}

// What the pump reads from the pipes; shared with reader threads that may
// outlive a run whose child was killed while a grandchild holds a pipe.
struct Collected {
  std::mutex mu;
  std::string out, err;
  // The context's streams that take a copy (Tee), until the run has ended.
  std::ostream* teeOut = nullptr;
  std::ostream* teeErr = nullptr;
};

void Drain(Handle h, std::shared_ptr<Collected> into, bool isOut) {
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(h.Get(), buf, sizeof buf, &n, nullptr) && n > 0) {
    std::lock_guard lock(into->mu);
    std::string_view chunk(buf, n);
    (isOut ? into->out : into->err).append(chunk);
    if (std::ostream* to = isOut ? into->teeOut : into->teeErr) {
      *to << chunk;
      to->flush();
    }
  }
}

// Writes all of input, then closes the pipe, so the child sees the end.
void Feed(Handle w, std::string input) {
  std::size_t done = 0;
  while (done < input.size()) {
    DWORD n = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(input.size() - done, 1 << 20));
    // A child that closed its input has taken all it wants.
    if (!WriteFile(w.Get(), input.data() + done, chunk, &n, nullptr)) break;
    done += n;
  }
}

// The child's ends of its three streams and the tool's ends of the pipes. With
// every stream on the console nothing is handed on: the child inherits them.
struct ChildStreams {
  bool allConsole = false;
  Handle in, out, err;
  Handle inW, outR, errR;

  HANDLE ErrHandle(const Command& cmd) const { return cmd.err == Stream::SameAsOut ? out.Get() : err.Get(); }
};

Result<ChildStreams> OpenStreams(const Command& cmd) {
  ChildStreams s;
  s.allConsole = !cmd.input && cmd.in == Stream::Inherit && cmd.out == Stream::Inherit && cmd.err == Stream::Inherit;
  if (s.allConsole) return s;
  Stream in = cmd.input ? Stream::Capture : cmd.in;
  if (auto r = ChildHandle(in, STD_INPUT_HANDLE, true, s.in, s.inW); !r) return std::unexpected(r.error());
  if (auto r = ChildHandle(cmd.out, STD_OUTPUT_HANDLE, false, s.out, s.outR); !r) return std::unexpected(r.error());
  if (cmd.err != Stream::SameAsOut) {
    if (auto r = ChildHandle(cmd.err, STD_ERROR_HANDLE, false, s.err, s.errR, cmd.errFile); !r) {
      return std::unexpected(r.error());
    }
  }
  return s;
}

// The program CreateProcess starts and its command line: cmd.exe for a batch file.
Result<std::pair<std::string, std::string>> CommandLine(const std::string& path, const Command& cmd) {
  if (IsBatch(path)) return BatchCommand(path, cmd.args);
  std::string line;
  AppendArg(line, cmd.name);
  for (const auto& a : cmd.args) AppendArg(line, a);
  return std::pair{path, line};
}

// NAME=value entries, each ended by a zero, and a zero after the last.
std::wstring EnvironmentBlock(const std::vector<std::string>& env) {
  std::wstring block;
  for (const auto& e : env) {
    block += Wide(e);
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

// The start-up record of a child with its own streams: only those three
// handles reach it, not every inheritable handle of the tool.
class StartupInfo {
 public:
  StartupInfo(const Command& cmd, const ChildStreams& streams) {
    si_.StartupInfo.cb = sizeof si_;
    if (streams.allConsole) return;
    HANDLE errH = streams.ErrHandle(cmd);
    si_.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si_.StartupInfo.hStdInput = streams.in.Get();
    si_.StartupInfo.hStdOutput = streams.out.Get();
    si_.StartupInfo.hStdError = errH;
    for (HANDLE h : {streams.in.Get(), streams.out.Get(), errH}) {
      if (h != nullptr && std::find(handles_.begin(), handles_.end(), h) == handles_.end()) handles_.push_back(h);
    }
    inherit_ = TRUE;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attrBuf_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf_.data());
    if (!handles_.empty() && InitializeProcThreadAttributeList(list, 1, 0, &size) &&
        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                  handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      si_.lpAttributeList = list;
    }
  }
  ~StartupInfo() {
    if (si_.lpAttributeList != nullptr) DeleteProcThreadAttributeList(si_.lpAttributeList);
  }
  StartupInfo(const StartupInfo&) = delete;
  StartupInfo& operator=(const StartupInfo&) = delete;

  STARTUPINFOW* Get() { return &si_.StartupInfo; }
  BOOL Inherit() const { return inherit_; }
  DWORD Flags() const { return si_.lpAttributeList != nullptr ? EXTENDED_STARTUPINFO_PRESENT : 0; }

 private:
  STARTUPINFOEXW si_{};
  std::vector<char> attrBuf_;
  std::vector<HANDLE> handles_;
  BOOL inherit_ = FALSE;
};

// Checked before the start because a failed folder change looks like a missing program.
Result<void> CheckFolder(const std::string& dir) {
  if (dir.empty()) return {};
  DWORD attrs = GetFileAttributesW(Wide(dir).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return Fail(Sprintf("chdir %s: %s", dir, LastErrorText(GetLastError())));
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) return Fail(Sprintf("chdir %s: not a directory", dir));
  return {};
}

// Console control events are delivered to every active subscriber's event.
std::mutex subscriptionMu;
std::vector<HANDLE> subscriberEvents;

BOOL WINAPI OnConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      std::lock_guard lock(subscriptionMu);
      for (HANDLE e : subscriberEvents) SetEvent(e);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

class Subscription {
 public:
  void Start(HANDLE event) {
    std::lock_guard lock(subscriptionMu);
    if (subscriberEvents.empty()) SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    subscriberEvents.push_back(event);
    event_ = event;
  }
  ~Subscription() { End(); }
  void End() {
    if (event_ == nullptr) return;
    std::lock_guard lock(subscriptionMu);
    std::erase(subscriberEvents, event_);
    if (subscriberEvents.empty()) SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    event_ = nullptr;
  }

 private:
  HANDLE event_ = nullptr;
};

// One started child and everything that watches it.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    for (auto& t : threads_) {
      if (t.joinable()) t.detach();
    }
  }

  Result<void> Start(const Command& cmd, bool background, const core::Context& ctx) {
    if (auto ok = CheckStreams(cmd, background); !ok) return ok;
    auto path = Resolve(cmd.name, ctx);
    if (!path) return std::unexpected(path.error());
    std::vector<std::string> env = cmd.extraEnv.empty() ? Environ() : MergeEnv(Environ(), cmd.extraEnv, true);
    if (auto ok = CheckFolder(cmd.dir); !ok) return ok;
    if (auto ok = WatchRequests(cmd.killOnInterrupt); !ok) return ok;
    auto streams = OpenStreams(cmd);
    if (!streams) return std::unexpected(streams.error());
    if (cmd.in == Stream::Inherit || cmd.out == Stream::Inherit || cmd.err == Stream::Inherit) FlushConsole(ctx);
    auto line = CommandLine(*path, cmd);
    if (!line) return std::unexpected(line.error());
    // A child waited for here runs in a job of its own, which a stop ends as a
    // whole and which the system ends when the tool itself is ended. Children
    // started in the background are left out: a browser's opener must not
    // take the browser with it when the tool ends.
    const bool inJob = !background && !cmd.ownProcessGroup;
    if (auto ok = Launch(*path, line->first, line->second, EnvironmentBlock(env), cmd, *streams, inJob); !ok) {
      sub_.End();
      return ok;
    }
    collected_->teeOut = cmd.out == Stream::Tee ? &ctx.Out() : nullptr;
    collected_->teeErr = cmd.err == Stream::Tee ? &ctx.Err() : nullptr;
    StartPumps(cmd, *streams);
    HANDLE cancelEvent = cancelled_.Get();
    onCancel_.emplace(cmd.cancel, std::function<void()>([cancelEvent] { SetEvent(cancelEvent); }));
    return {};
  }

  void RequestKill() { SetEvent(cancelled_.Get()); }

  Result<Finished> Pump() {
    HANDLE waits[3] = {process_.Get(), interrupted_.Get(), cancelled_.Get()};
    DWORD which = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
    bool stop = which == WAIT_OBJECT_0 + 1 || which == WAIT_OBJECT_0 + 2;
    if (stop && !(job_ && TerminateJobObject(job_.Get(), 1))) TerminateProcess(process_.Get(), 1);
    WaitForSingleObject(process_.Get(), INFINITE);
    if (job_ && !stop) {
      // Ended on its own: what it started on purpose (a program opened with
      // `start`) keeps running when the job's handle closes.
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
      SetInformationJobObject(job_.Get(), JobObjectExtendedLimitInformation, &info, sizeof info);
    }
    job_.Reset();
    onCancel_.reset();
    sub_.End();
    // A child killed on request is not waited for beyond its own end: a
    // grandchild may still hold the pipes, and the readers are left to it.
    for (auto& t : threads_) {
      if (stop) {
        t.detach();
      } else {
        t.join();
      }
    }
    threads_.clear();
    Finished end;
    {
      std::lock_guard lock(collected_->mu);
      end.out = collected_->out;
      end.err = collected_->err;
      collected_->teeOut = collected_->teeErr = nullptr;
    }
    end.stopped = stop;
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.Get(), &code)) return Fail(Sprintf("wait: %s", LastErrorText(GetLastError())));
    if (code != 0) {
      end.status = static_cast<int>(code);
      end.exitText = ExitDescription(static_cast<int>(code));
    }
    return end;
  }

 private:
  // The events a kill request and an interrupt set; an interrupt reaches this
  // child's event only when the command asks to be killed on one.
  Result<void> WatchRequests(bool killOnInterrupt) {
    cancelled_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    interrupted_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!cancelled_ || !interrupted_) return Fail(Sprintf("create event: %s", LastErrorText(GetLastError())));
    if (killOnInterrupt) sub_.Start(interrupted_.Get());
    return {};
  }

  // Starts the child; `path` is what the error names (the program itself, not cmd.exe).
  Result<void> Launch(const std::string& path, const std::string& program, const std::string& line,
                      std::wstring block, const Command& cmd, const ChildStreams& streams, bool inJob) {
    std::wstring wline = Wide(line), wpath = Wide(program), wdir = Wide(cmd.dir);
    StartupInfo si(cmd, streams);
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | si.Flags();
    if (cmd.ownProcessGroup) flags |= CREATE_NEW_PROCESS_GROUP;
    if (inJob) {
      // Not inheritable: a child holding the handle would keep the job alive.
      job_.Reset(CreateJobObjectW(nullptr, nullptr));
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
      info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      if (job_ && !SetInformationJobObject(job_.Get(), JobObjectExtendedLimitInformation, &info, sizeof info)) {
        job_.Reset();
      }
      // Suspended until it is in the job, so nothing it starts escapes.
      if (job_) flags |= CREATE_SUSPENDED;
    }
    PROCESS_INFORMATION pi{};
    BOOL ok = CreateProcessW(wpath.c_str(), wline.data(), nullptr, nullptr, si.Inherit(), flags, block.data(),
                             wdir.empty() ? nullptr : wdir.c_str(), si.Get(), &pi);
    if (!ok) {
      DWORD code = GetLastError();
      job_.Reset();
      return Fail(Sprintf("fork/exec %s: %s", path, LastErrorText(code)));
    }
    Handle thread(pi.hThread);
    process_.Reset(pi.hProcess);
    if (job_) {
      // A tool that is itself in a job that allows no other may not assign:
      // the child then runs without one, as before.
      if (!AssignProcessToJobObject(job_.Get(), process_.Get())) job_.Reset();
      ResumeThread(thread.Get());
    }
    return {};
  }

  // The threads that read the child's output and write its input; each closes its end when done.
  void StartPumps(const Command& cmd, ChildStreams& streams) {
    if (streams.outR) threads_.emplace_back(Drain, std::move(streams.outR), collected_, true);
    if (streams.errR) threads_.emplace_back(Drain, std::move(streams.errR), collected_, false);
    if (streams.inW) threads_.emplace_back(Feed, std::move(streams.inW), cmd.input.value_or(""));
  }

  Handle process_, cancelled_, interrupted_;
  Handle job_;  // the job the child runs in; none for a background child
  Subscription sub_;
  std::shared_ptr<Collected> collected_ = std::make_shared<Collected>();
  std::vector<std::thread> threads_;
  std::optional<std::stop_callback<std::function<void()>>> onCancel_;
};

}  // namespace

std::string ExitDescription(int code) {
  auto u = static_cast<unsigned>(code);
  if (u >= (1u << 16)) return Sprintf("exit status 0x%x", u);
  return Sprintf("exit status %d", code);
}

Error ExitErrorFor(int code) { return Error(ExitDescription(code), kExitError).WithStatus(code); }

Result<std::string> SystemLookPath(std::string_view name, const core::Context& ctx) {
  return LookPathWindows(name, ctx.Getenv("PATH"), ctx.Getenv("PATHEXT"), IsFile);
}

Result<void> CheckRunnable(const std::string& path) {
  if (!IsFile(path)) return Fail(Sprintf("%s is not a file", path));
  return {};
}

std::vector<std::string> ProcessEnviron() {
  std::vector<std::string> out;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return out;
  for (const wchar_t* e = block; *e != L'\0';) {
    std::size_t n = wcslen(e);
    out.push_back(Narrow(std::wstring_view(e, n)));
    e += n + 1;
  }
  FreeEnvironmentStringsW(block);
  return out;
}

std::unique_ptr<Runner> NewSystemRunner(const core::Context& ctx) { return std::make_unique<ChildRunner<Child>>(ctx); }

// A waited-for child's job holds everything it starts, orphans too.
void AdoptOrphans() {}

struct InterruptWatch::Impl {
  Handle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  Subscription sub;
};

InterruptWatch::InterruptWatch() : impl_(std::make_unique<Impl>()) {
  if (impl_->event.Get() != nullptr) impl_->sub.Start(impl_->event.Get());
}

InterruptWatch::~InterruptWatch() { impl_->sub.End(); }

int InterruptWatch::Requested() {
  if (impl_->event.Get() == nullptr) return 0;
  return WaitForSingleObject(impl_->event.Get(), 0) == WAIT_OBJECT_0 ? 2 : 0;
}

}  // namespace vel::executil
