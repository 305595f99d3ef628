// The runners on CreateProcess (Windows).
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/format.h"
#include "executil/executil.h"
#include "executil/internal.h"

namespace vel::executil {
namespace {

std::wstring Wide(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string LastErrorText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string out;
  if (n > 0) {
    int len = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(len));
    WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), out.data(), len, nullptr, nullptr);
  }
  if (buf != nullptr) LocalFree(buf);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) out.pop_back();
  return out.empty() ? Sprintf("winapi error #%d", static_cast<int>(code)) : out;
}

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

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  void Close() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

struct Stdio {
  HANDLE in, out, err;
};

Result<std::string> Resolve(std::string_view name) {
  if (name.find_first_of(":\\/") != std::string_view::npos) return std::string(name);
  return LookPath(name);
}

Result<HANDLE> Spawn(const std::string& path, std::string_view name, const std::vector<std::string>& args,
                     std::string_view dir, const std::vector<std::string>& env, const Stdio* io) {
  std::string cmd;
  AppendArg(cmd, std::string(name));
  for (const auto& a : args) AppendArg(cmd, a);
  std::wstring wcmd = Wide(cmd);
  std::wstring block;
  for (const auto& e : env) {
    block += Wide(e);
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  std::wstring wpath = Wide(path), wdir = Wide(dir);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  BOOL inherit = FALSE;
  if (io != nullptr) {
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = io->in;
    si.hStdOutput = io->out;
    si.hStdError = io->err;
    inherit = TRUE;
  }
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(wpath.c_str(), wcmd.data(), nullptr, nullptr, inherit, CREATE_UNICODE_ENVIRONMENT,
                      block.data(), wdir.empty() ? nullptr : wdir.c_str(), &si, &pi)) {
    return Fail(Sprintf("fork/exec %s: %s", path, LastErrorText(GetLastError())));
  }
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

Result<DWORD> WaitExit(HANDLE process) {
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return Fail(Sprintf("wait: %s", LastErrorText(GetLastError())));
  return code;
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
  explicit Subscription(HANDLE event) : event_(event) {
    std::lock_guard lock(subscriptionMu);
    if (subscriberEvents.empty()) SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    subscriberEvents.push_back(event_);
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
  HANDLE event_;
};

}  // namespace

std::string ExitDescription(int code) {
  auto u = static_cast<unsigned>(code);
  if (u >= (1u << 16)) return Sprintf("exit status 0x%x", u);
  return Sprintf("exit status %d", code);
}

Error ExitErrorFor(int code) { return Error(ExitDescription(code), kExitError).WithStatus(code); }

Result<std::string> RunCapture(std::string_view dir, std::string_view name, const std::vector<std::string>& args) {
  auto path = Resolve(name);
  if (!path) return std::unexpected(path.error());
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outR = nullptr, outW = nullptr, errR = nullptr, errW = nullptr;
  if (!CreatePipe(&outR, &outW, &sa, 0) || !CreatePipe(&errR, &errW, &sa, 0)) {
    return Fail(Sprintf("pipe: %s", LastErrorText(GetLastError())));
  }
  Handle hOutR(outR), hOutW(outW), hErrR(errR), hErrW(errW);
  SetHandleInformation(outR, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errR, HANDLE_FLAG_INHERIT, 0);
  Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
  Stdio io{nul.h, outW, errW};
  auto proc = Spawn(*path, name, args, dir, Environ(), &io);
  hOutW.Close();
  hErrW.Close();
  nul.Close();
  if (!proc) return std::unexpected(proc.error());
  Handle process(*proc);

  // Both streams at once so neither pipe fills up while the other is read.
  auto drain = [](HANDLE h, std::string& into) {
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) into.append(buf, n);
  };
  std::string out, err;
  std::thread errReader(drain, errR, std::ref(err));
  drain(outR, out);
  errReader.join();
  auto code = WaitExit(process.h);
  if (!code) return std::unexpected(code.error());
  if (*code == 0) return out;
  Error exitErr = ExitErrorFor(static_cast<int>(*code));
  return Fail(Error(Sprintf("%s: %s", exitErr.Message(), err), kExitError).WithStatus(exitErr.Status()));
}

Result<void> RunInteractive(std::stop_token cancel, std::string_view name, const std::vector<std::string>& args,
                            std::string_view dir, const std::vector<std::string>& extraEnv) {
  auto path = Resolve(name);
  if (!path) return Fail(Errorf("start %s: %w", std::string(name), path.error()));
  std::vector<std::string> env = extraEnv.empty() ? Environ() : MergeEnv(Environ(), extraEnv, true);
  const core::Context& ctx = core::Current();
  ctx.Out().flush();
  ctx.Err().flush();
  std::cout.flush();
  std::fflush(nullptr);

  Handle interrupted(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle cancelled(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Subscription sub(interrupted.h);
  auto proc = Spawn(*path, name, args, dir, env, nullptr);
  if (!proc) return Fail(Errorf("start %s: %w", std::string(name), proc.error()));
  Handle process(*proc);
  HANDLE cancelEvent = cancelled.h;
  std::optional<std::stop_callback<std::function<void()>>> onCancel;
  onCancel.emplace(cancel, std::function<void()>([cancelEvent] { SetEvent(cancelEvent); }));

  HANDLE waits[3] = {interrupted.h, cancelled.h, process.h};
  DWORD which = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
  bool stop = which == WAIT_OBJECT_0 || which == WAIT_OBJECT_0 + 1;
  if (stop) TerminateProcess(process.h, 1);
  auto code = WaitExit(process.h);
  onCancel.reset();
  sub.End();
  if (!code) return std::unexpected(code.error());
  if (*code == 0) return {};
  Error exitErr = ExitErrorFor(static_cast<int>(*code));
  if (stop) return Fail(exitErr);
  core::Exit(exitErr.Status());
}

}  // namespace vel::executil
