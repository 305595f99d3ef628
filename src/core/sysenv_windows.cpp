#include <windows.h>

#include "core/context.h"
#include "core/wintext.h"

// The C runtime's own split of the wide command line (msvcrt), the same rules argv was made by.
extern "C" int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expandWildcards,
                                      int* startInfo);

namespace vel::core {

std::optional<std::string> SystemGetenv(std::string_view name) {
  std::wstring wname = win::Wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) return win::Narrow(std::wstring_view(value.data(), n));
    value.resize(n);  // n counts the terminating zero when the buffer was short
  }
}

std::vector<std::string> ProcessArgs(int argc, char** argv) {
  int wargc = 0;
  wchar_t** wargv = nullptr;
  wchar_t** wenv = nullptr;
  int startInfo = 0;
  if (__wgetmainargs(&wargc, &wargv, &wenv, 0, &startInfo) < 0 || wargv == nullptr || wargc != argc) {
    return argc < 1 ? std::vector<std::string>{} : std::vector<std::string>(argv + 1, argv + argc);
  }
  std::vector<std::string> out;
  for (int i = 1; i < wargc; ++i) out.push_back(win::Narrow(wargv[i]));
  return out;
}

}  // namespace vel::core
