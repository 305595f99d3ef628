/*
 * Opens shared libraries and resolves their symbols with dlopen and dlsym, and reports dlerror's
 * text as the error.
 */
#include "core/dynlib.h"

#include <dlfcn.h>

namespace vel::core {
namespace {

std::string LastDlError() {
  const char* e = dlerror();
  // dlerror returns null when nothing has been recorded since its last call, hence the fallback
  // text.
  return e != nullptr ? e : "unknown error";
}

}  // namespace

Result<SharedLibrary> SharedLibrary::Open(const char* soname) {
  void* lib = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return Fail(LastDlError());
  SharedLibrary l;
  l.handle_ = lib;
  return l;
}

void* SharedLibrary::Symbol(const char* name, std::string& err) const {
  // Clearing dlerror first keeps a stale message from an earlier call out of this lookup's error.
  dlerror();
  void* sym = dlsym(handle_, name);
  if (sym == nullptr) err = LastDlError();
  return sym;
}

void SharedLibrary::Close() {
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = nullptr;
}

}  // namespace vel::core
