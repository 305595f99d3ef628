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

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE v) : h_(v) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  // Gives up ownership: the caller closes the handle.
  HANDLE Release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void Reset(HANDLE v) {
    Close();
    h_ = v;
  }
  void Close() {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

bool IsFile(const std::string& path) {
  DWORD attrs = GetFileAttributesW(Wide(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

Result<std::string> Resolve(std::string_view name) {
  if (name.find_first_of(":\\/") != std::string_view::npos) return std::string(name);
  return LookPath(name);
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
    if (child.get() == INVALID_HANDLE_VALUE) return Fail(Sprintf("open %s: %s", file, LastErrorText(GetLastError())));
    return {};
  }
  if (s == Stream::Null) {
    child.Reset(CreateFileW(L"NUL", input ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                            OPEN_EXISTING, 0, nullptr));
    if (child.get() == INVALID_HANDLE_VALUE) return Fail(Sprintf("open NUL: %s", LastErrorText(GetLastError())));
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
  SetHandleInformation(parentEnd.get(), HANDLE_FLAG_INHERIT, 0);
  return {};
}

// What the pump reads from the pipes; shared with reader threads that may
// outlive a run whose child was killed while a grandchild holds a pipe.
struct Collected {
  std::mutex mu;
  std::string out, err;
  bool teeOut = false, teeErr = false;
};

void Drain(HANDLE h, std::shared_ptr<Collected> into, bool isOut) {
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) {
    std::lock_guard lock(into->mu);
    std::string_view chunk(buf, n);
    (isOut ? into->out : into->err).append(chunk);
    if (isOut ? into->teeOut : into->teeErr) {
      std::ostream& to = isOut ? core::Current().Out() : core::Current().Err();
      to << chunk;
      to.flush();
    }
  }
  CloseHandle(h);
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

  Result<void> Start(const Command& cmd, bool background) {
    if (auto ok = CheckStreams(cmd, background); !ok) return ok;
    auto path = Resolve(cmd.name);
    if (!path) return std::unexpected(path.error());
    std::vector<std::string> env = cmd.extraEnv.empty() ? Environ() : MergeEnv(Environ(), cmd.extraEnv, true);
    if (!cmd.dir.empty()) {
      // Checked here because a failed folder change looks like a missing program.
      DWORD attrs = GetFileAttributesW(Wide(cmd.dir).c_str());
      if (attrs == INVALID_FILE_ATTRIBUTES) return Fail(Sprintf("chdir %s: %s", cmd.dir, LastErrorText(GetLastError())));
      if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) return Fail(Sprintf("chdir %s: not a directory", cmd.dir));
    }

    cancelled_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    interrupted_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (cancelled_.get() == nullptr || interrupted_.get() == nullptr) {
      return Fail(Sprintf("create event: %s", LastErrorText(GetLastError())));
    }
    if (cmd.killOnInterrupt) sub_.Start(interrupted_.get());

    bool allConsole = !cmd.input && cmd.in == Stream::Inherit && cmd.out == Stream::Inherit &&
                      cmd.err == Stream::Inherit;
    Handle childIn, childOut, childErr, inW, outR, errR;
    if (!allConsole) {
      Stream in = cmd.input ? Stream::Capture : cmd.in;
      if (auto r = ChildHandle(in, STD_INPUT_HANDLE, true, childIn, inW); !r) return r;
      if (auto r = ChildHandle(cmd.out, STD_OUTPUT_HANDLE, false, childOut, outR); !r) return r;
      if (cmd.err != Stream::SameAsOut) {
        if (auto r = ChildHandle(cmd.err, STD_ERROR_HANDLE, false, childErr, errR, cmd.errFile); !r) return r;
      }
    }
    if (cmd.in == Stream::Inherit || cmd.out == Stream::Inherit || cmd.err == Stream::Inherit) FlushConsole();

    std::string program = *path, line;
    if (IsBatch(program)) {
      auto batch = BatchCommand(program, cmd.args);
      if (!batch) return std::unexpected(batch.error());
      std::tie(program, line) = *batch;
    } else {
      AppendArg(line, cmd.name);
      for (const auto& a : cmd.args) AppendArg(line, a);
    }
    std::wstring wline = Wide(line);
    std::wstring block;
    for (const auto& e : env) {
      block += Wide(e);
      block.push_back(L'\0');
    }
    block.push_back(L'\0');
    std::wstring wpath = Wide(program), wdir = Wide(cmd.dir);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    BOOL inherit = FALSE;
    DWORD flags = CREATE_UNICODE_ENVIRONMENT;
    if (cmd.ownProcessGroup) flags |= CREATE_NEW_PROCESS_GROUP;
    std::vector<char> attrBuf;
    std::vector<HANDLE> handles;
    if (!allConsole) {
      HANDLE errH = cmd.err == Stream::SameAsOut ? childOut.get() : childErr.get();
      si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
      si.StartupInfo.hStdInput = childIn.get();
      si.StartupInfo.hStdOutput = childOut.get();
      si.StartupInfo.hStdError = errH;
      // Only the three streams reach the child, not every inheritable handle of the tool.
      for (HANDLE h : {childIn.get(), childOut.get(), errH}) {
        if (h != nullptr && std::find(handles.begin(), handles.end(), h) == handles.end()) handles.push_back(h);
      }
      SIZE_T size = 0;
      InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
      attrBuf.resize(size);
      auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
      if (!handles.empty() && InitializeProcThreadAttributeList(list, 1, 0, &size) &&
          UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                    handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
        si.lpAttributeList = list;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
      }
      inherit = TRUE;
    }
    PROCESS_INFORMATION pi{};
    BOOL ok = CreateProcessW(wpath.c_str(), wline.data(), nullptr, nullptr, inherit, flags, block.data(),
                             wdir.empty() ? nullptr : wdir.c_str(), &si.StartupInfo, &pi);
    DWORD startErr = GetLastError();
    if (si.lpAttributeList != nullptr) DeleteProcThreadAttributeList(si.lpAttributeList);
    if (!ok) {
      sub_.End();
      return Fail(Sprintf("fork/exec %s: %s", *path, LastErrorText(startErr)));
    }
    CloseHandle(pi.hThread);
    process_.Reset(pi.hProcess);

    collected_->teeOut = cmd.out == Stream::Tee;
    collected_->teeErr = cmd.err == Stream::Tee;
    if (outR.get() != nullptr) {
      threads_.emplace_back(Drain, outR.get(), collected_, true);
      static_cast<void>(outR.Release());
    }
    if (errR.get() != nullptr) {
      threads_.emplace_back(Drain, errR.get(), collected_, false);
      static_cast<void>(errR.Release());
    }
    if (inW.get() != nullptr) {
      HANDLE w = inW.get();
      static_cast<void>(inW.Release());
      threads_.emplace_back([w, input = cmd.input.value_or("")] {
        std::size_t done = 0;
        while (done < input.size()) {
          DWORD n = 0;
          DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(input.size() - done, 1 << 20));
          // A child that closed its input has taken all it wants.
          if (!WriteFile(w, input.data() + done, chunk, &n, nullptr)) break;
          done += n;
        }
        CloseHandle(w);
      });
    }
    HANDLE cancelEvent = cancelled_.get();
    onCancel_.emplace(cmd.cancel, std::function<void()>([cancelEvent] { SetEvent(cancelEvent); }));
    return {};
  }

  void RequestKill() { SetEvent(cancelled_.get()); }

  Result<Finished> Pump() {
    HANDLE waits[3] = {process_.get(), interrupted_.get(), cancelled_.get()};
    DWORD which = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
    bool stop = which == WAIT_OBJECT_0 + 1 || which == WAIT_OBJECT_0 + 2;
    if (stop) TerminateProcess(process_.get(), 1);
    WaitForSingleObject(process_.get(), INFINITE);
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
      collected_->teeOut = collected_->teeErr = false;
    }
    end.stopped = stop;
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.get(), &code)) return Fail(Sprintf("wait: %s", LastErrorText(GetLastError())));
    if (code != 0) {
      end.status = static_cast<int>(code);
      end.exitText = ExitDescription(static_cast<int>(code));
    }
    return end;
  }

 private:
  Handle process_, cancelled_, interrupted_;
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

Result<std::string> LookPath(std::string_view name) {
  const core::Context& ctx = core::Current();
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

Runner& SystemRunner() {
  static auto* runner = new ChildRunner<Child>;  // never destroyed: background threads may use it
  return *runner;
}

struct InterruptWatch::Impl {
  Handle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  Subscription sub;
};

InterruptWatch::InterruptWatch() : impl_(std::make_unique<Impl>()) {
  if (impl_->event.get() != nullptr) impl_->sub.Start(impl_->event.get());
}

InterruptWatch::~InterruptWatch() { impl_->sub.End(); }

int InterruptWatch::Requested() {
  if (impl_->event.get() == nullptr) return 0;
  return WaitForSingleObject(impl_->event.get(), 0) == WAIT_OBJECT_0 ? 2 : 0;
}

}  // namespace vel::executil
