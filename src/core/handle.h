// Owning handles of the system's objects, one type per kind: each closes what
// it holds exactly once, when it goes, is reset or is assigned another, so no
// path out of a function has to close anything by hand. Moving hands the
// object on; Release gives it up to a caller that closes it in its own way.
#pragma once

#include <cstdint>
#include <utility>

namespace vel::core {

// The common part: Traits give the native type, its empty value and the close
// call, which returns 0 or the system's error code.
template <class Traits>
class OwnedHandle {
 public:
  using Native = typename Traits::Native;

  OwnedHandle() = default;
  explicit OwnedHandle(Native h) : h_(h) {}
  ~OwnedHandle() { (void)Close(); }
  OwnedHandle(OwnedHandle&& other) noexcept : h_(other.Release()) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;

  Native Get() const { return h_; }
  bool Valid() const { return Traits::Valid(h_); }
  explicit operator bool() const { return Valid(); }

  // Gives the object up without closing it.
  Native Release() { return std::exchange(h_, Traits::kEmpty); }
  // Closes what is held (its error is lost) and holds h instead.
  void Reset(Native h = Traits::kEmpty) {
    (void)Close();
    h_ = h;
  }
  // Closes what is held: 0, or the system's error code (errno, GetLastError,
  // WSAGetLastError) for a close that failed. Empty afterwards either way.
  int Close() {
    if (!Valid()) {
      h_ = Traits::kEmpty;
      return 0;
    }
    return Traits::Close(std::exchange(h_, Traits::kEmpty));
  }

 private:
  Native h_ = Traits::kEmpty;
};

// A file descriptor: POSIX descriptors, and the C runtime's on Windows.
struct FdTraits {
  using Native = int;
  static constexpr Native kEmpty = -1;
  static bool Valid(Native fd) { return fd >= 0; }
  static int Close(Native fd);
};
using Fd = OwnedHandle<FdTraits>;

#if defined(_WIN32)
// A HANDLE (file, pipe, process, thread, event, token, snapshot); both the null
// handle and INVALID_HANDLE_VALUE hold nothing.
struct HandleTraits {
  using Native = void*;
  static constexpr Native kEmpty = nullptr;
  static bool Valid(Native h) { return h != nullptr && h != reinterpret_cast<Native>(static_cast<std::intptr_t>(-1)); }
  static int Close(Native h);
};
using Handle = OwnedHandle<HandleTraits>;

// A Winsock SOCKET.
struct SocketTraits {
  using Native = std::uintptr_t;
  static constexpr Native kEmpty = ~static_cast<std::uintptr_t>(0);  // INVALID_SOCKET
  static bool Valid(Native s) { return s != kEmpty; }
  static int Close(Native s);
};
using Socket = OwnedHandle<SocketTraits>;
#endif

}  // namespace vel::core
