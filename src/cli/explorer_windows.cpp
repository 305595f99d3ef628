// A double click in the Explorer starts the tool in a console of its own that
// closes when it ends; its parent is then the Explorer's process.
#include <windows.h>
#include <tlhelp32.h>

#include <cwchar>

#include "cli/internal.h"
#include "core/handle.h"

namespace vel::cli {

bool StartedFromExplorer() {
  core::Handle owned(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!owned) return false;
  HANDLE snap = owned.Get();
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  const DWORD self = GetCurrentProcessId();
  DWORD parent = 0;
  bool found = false;
  for (BOOL more = Process32FirstW(snap, &entry); more; more = Process32NextW(snap, &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      found = true;
      break;
    }
  }
  bool explorer = false;
  if (found) {
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snap, &entry); more; more = Process32NextW(snap, &entry)) {
      if (entry.th32ProcessID == parent) {
        explorer = _wcsicmp(entry.szExeFile, L"explorer.exe") == 0;
        break;
      }
    }
  }
  return explorer;
}

}  // namespace vel::cli
