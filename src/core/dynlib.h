// Shared libraries opened on first use, so that the loader maps nothing
// before main that a command may never need.
#pragma once

#include <string>

#include "core/error.h"

namespace vel::core {

class SharedLibrary {
 public:
  // dlopen with RTLD_NOW | RTLD_LOCAL (LoadLibraryEx on Windows); the error text is the system's.
  static Result<SharedLibrary> Open(const char* soname);

  // Resolves one symbol into a typed function pointer; on failure err gets the system's text.
  template <typename Fn>
  bool Resolve(const char* name, Fn& out, std::string& err) const {
    void* sym = Symbol(name, err);
    if (sym == nullptr) return false;
    out = reinterpret_cast<Fn>(sym);
    return true;
  }

  void Close();

 private:
  void* Symbol(const char* name, std::string& err) const;
  void* handle_ = nullptr;
};

}  // namespace vel::core
