// The machine's host name on Windows: its DNS host name.
#include <windows.h>

#include "core/wintext.h"
#include "projectclone/internal.h"

namespace vel::projectclone::internal {

::vel::Result<std::string> Hostname() {
  DWORD size = 0;
  ::GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  std::wstring name(size, L'\0');
  if (size == 0 || !::GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) {
    return Fail(core::win::ErrorText(::GetLastError()));
  }
  name.resize(size);
  return core::win::Narrow(name);
}

}  // namespace vel::projectclone::internal
