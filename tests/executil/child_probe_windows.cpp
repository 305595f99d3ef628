// The child of the Windows runner tests: a list of steps run in order, so each
// case is one command line and no shell is needed.
//   args             each argument after it as "[arg]" lines, as the C runtime's splitter gives them
//   out TEXT, err TEXT  TEXT on standard output or error
//   fill out|err N C    N bytes C
//   env NAME         the variable's value, or "<unset>"
//   cwd              the current folder
//   cat              standard input to standard output, to its end
//   sleep MS         wait
//   touch PATH       create the file
//   spawn N STEPS    start a copy of itself with the next N steps, not waited for
//   exit N           end with status N (0x... for a large one)
// Text is UTF-8 both ways; the streams are written raw, without line-end translation.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Utf8(const wchar_t* s, int n = -1) {
  int len = WideCharToMultiByte(CP_UTF8, 0, s, n, nullptr, 0, nullptr, nullptr);
  std::string out(len, '\0');
  WideCharToMultiByte(CP_UTF8, 0, s, n, out.data(), len, nullptr, nullptr);
  if (n < 0 && !out.empty()) out.pop_back();
  return out;
}

std::wstring Utf16(const std::string& s) {
  int len = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(len, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), len);
  return out;
}

void Write(DWORD which, const std::string& s) {
  HANDLE h = GetStdHandle(which);
  std::size_t done = 0;
  while (done < s.size()) {
    DWORD n = 0;
    if (!WriteFile(h, s.data() + done, static_cast<DWORD>(s.size() - done), &n, nullptr)) return;
    done += n;
  }
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(Utf8(wargv[i]));
  LocalFree(wargv);
  auto stream = [](const std::string& name) { return name == "err" ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE; };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& op = args[i];
    auto next = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : std::string(); };
    if (op == "args") {
      for (++i; i < args.size(); ++i) Write(STD_OUTPUT_HANDLE, "[" + args[i] + "]\n");
    } else if (op == "out" || op == "err") {
      Write(stream(op), next());
    } else if (op == "fill") {
      DWORD which = stream(next());
      std::size_t n = std::strtoul(next().c_str(), nullptr, 10);
      std::string c = next();
      Write(which, std::string(n, c.empty() ? 'x' : c[0]));
    } else if (op == "env") {
      std::wstring name = Utf16(next());
      wchar_t buf[32768];
      DWORD n = GetEnvironmentVariableW(name.c_str(), buf, 32768);
      Write(STD_OUTPUT_HANDLE, n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND ? "<unset>" : Utf8(buf, n));
    } else if (op == "cwd") {
      wchar_t buf[MAX_PATH * 4];
      DWORD n = GetCurrentDirectoryW(MAX_PATH * 4, buf);
      Write(STD_OUTPUT_HANDLE, Utf8(buf, n));
    } else if (op == "cat") {
      HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
      char buf[4096];
      DWORD n = 0;
      while (ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) Write(STD_OUTPUT_HANDLE, std::string(buf, n));
    } else if (op == "sleep") {
      Sleep(std::strtoul(next().c_str(), nullptr, 10));
    } else if (op == "touch") {
      HANDLE f = CreateFileW(Utf16(next()).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
    } else if (op == "spawn") {
      std::size_t n = std::strtoul(next().c_str(), nullptr, 10);
      wchar_t self[MAX_PATH * 4];
      GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
      std::wstring line = L"\"" + std::wstring(self) + L"\"";
      for (; n > 0 && i + 1 < args.size(); --n) line += L" \"" + Utf16(args[++i]) + L"\"";
      STARTUPINFOW si{};
      si.cb = sizeof si;
      PROCESS_INFORMATION pi{};
      if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 65;
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    } else if (op == "exit") {
      ExitProcess(std::strtoul(next().c_str(), nullptr, 0));
    } else {
      Write(STD_ERROR_HANDLE, "child_probe: unknown step " + op + "\n");
      return 64;
    }
  }
  return 0;
}
