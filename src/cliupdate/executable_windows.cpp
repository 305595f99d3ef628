// Where the running program's file is, on Windows.
#include <windows.h>

#include <vector>

#include "cliupdate/internal.h"
#include "core/wintext.h"

namespace vel::cliupdate {

Result<std::string> SystemExecutablePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return Fail(core::win::ErrorText(GetLastError()));
    // A count equal to the buffer size means the name was cut short, so the buffer doubles from
    // MAX_PATH and the call repeats.
    if (n < buf.size()) return core::win::Narrow(std::wstring_view(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

}  // namespace vel::cliupdate
