/*
 * The Windows side of SharedLibrary uses LoadLibraryExW on the UTF-8 name widened, GetProcAddress
 * for symbols and FreeLibrary to close, with errors worded "<name>: <system text>".
 */
#include <windows.h>

#include "core/dynlib.h"
#include "core/wintext.h"

namespace vel::core {

Result<SharedLibrary> SharedLibrary::Open(const char* soname) {
  // Only the system folder and the executable's own: never the working folder.
  HMODULE lib = LoadLibraryExW(win::Wide(soname).c_str(), nullptr,
                               LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Unlike the POSIX side, the message leads with the library's name, as Symbol's message leads
  // with the symbol's.
  if (lib == nullptr) return Fail(std::string(soname) + ": " + win::ErrorText(GetLastError()));
  SharedLibrary l;
  // The HMODULE is kept as the header's void*, and each call casts it back.
  l.handle_ = reinterpret_cast<void*>(lib);
  return l;
}

void* SharedLibrary::Symbol(const char* name, std::string& err) const {
  FARPROC sym = GetProcAddress(reinterpret_cast<HMODULE>(handle_), name);
  if (sym == nullptr) {
    err = std::string(name) + ": " + win::ErrorText(GetLastError());
    return nullptr;
  }
  return reinterpret_cast<void*>(sym);
}

// Close clears the handle, so a second call, or a call on a library that never opened, does
// nothing.
void SharedLibrary::Close() {
  if (handle_ != nullptr) FreeLibrary(reinterpret_cast<HMODULE>(handle_));
  handle_ = nullptr;
}

}  // namespace vel::core
