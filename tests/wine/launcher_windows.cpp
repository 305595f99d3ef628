// Started by the Wine suite in front of vel.exe: Wine resets %USERPROFILE%,
// %APPDATA%, %LOCALAPPDATA% and %TEMP% from its registry for a program started
// from Linux, so the suite hands the temporary home's folders over as
// VEL_WINE_SET_<NAME> and this program starts the rest of its command line
// with <NAME> set, as any Windows parent would. The exit status is the child's;
// 127 when it could not be started. Wine now and then fails to start a program
// at all (an internal error from CreateProcess, or the child ending in a
// failed DLL initialisation before any of its code ran): such a start is tried
// again, up to three times.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kPrefix[] = L"VEL_WINE_SET_";

// The command line after the program name, which Windows splits by its own
// rule: up to the closing quote when quoted, else up to the first blank.
const wchar_t* AfterProgramName(const wchar_t* p) {
  if (*p == L'"') {
    ++p;
    while (*p != L'\0' && *p != L'"') ++p;
    if (*p == L'"') ++p;
  } else {
    while (*p != L'\0' && *p != L' ' && *p != L'\t') ++p;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  return p;
}

void MoveVariables() {
  std::vector<std::wstring> entries;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1) entries.emplace_back(e);
  FreeEnvironmentStringsW(block);
  const std::size_t prefixLen = std::wcslen(kPrefix);
  for (const auto& e : entries) {
    if (e.compare(0, prefixLen, kPrefix) != 0) continue;
    const std::size_t eq = e.find(L'=');
    if (eq == std::wstring::npos) continue;
    SetEnvironmentVariableW(e.substr(prefixLen, eq - prefixLen).c_str(), e.substr(eq + 1).c_str());
    SetEnvironmentVariableW(e.substr(0, eq).c_str(), nullptr);
  }
}

}  // namespace

int main() {
  MoveVariables();
  std::wstring command = AfterProgramName(GetCommandLineW());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  HANDLE* std[] = {&si.hStdInput, &si.hStdOutput, &si.hStdError};
  const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    *std[i] = GetStdHandle(ids[i]);
    if (*std[i] != nullptr && *std[i] != INVALID_HANDLE_VALUE) {
      SetHandleInformation(*std[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
  }
  DWORD status = 127;
  for (int attempt = 1;; ++attempt) {
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
      const DWORD err = GetLastError();
      if (err == ERROR_INTERNAL_ERROR && attempt < 3) {
        Sleep(200);
        continue;
      }
      std::fprintf(stderr, "launcher: cannot start %ls: error %lu\n", command.c_str(), err);
      return 127;
    }
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    status = 127;
    GetExitCodeProcess(pi.hProcess, &status);
    CloseHandle(pi.hProcess);
    if (status != static_cast<DWORD>(STATUS_DLL_INIT_FAILED) || attempt >= 3) break;
    Sleep(200);
  }
  return static_cast<int>(status);
}
