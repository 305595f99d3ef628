/*
 * Converts text between UTF-8 and UTF-16 with the system's code-page functions, turns system error
 * codes into readable text, and moves one file over another, retrying while the target is busy.
 * Each conversion asks the system for the length first, then converts into a buffer of exactly
 * that size.
 */
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/format.h"
#include "core/wintext.h"

namespace vel::core::win {

std::wstring Wide(std::string_view s) {
  if (s.empty()) return {};
  // A null output buffer makes the call return only the number of UTF-16 units needed, which sizes
  // out.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view s) {
  if (s.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string ErrorText(unsigned long code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string out = n > 0 ? Narrow(std::wstring_view(buf, n)) : std::string();
  if (buf != nullptr) LocalFree(buf);
  // System messages end in a period and a line end, so "Access is denied.\r\n" becomes "Access is
  // denied".
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.' || out.back() == ' ')) {
    out.pop_back();
  }
  // A code the system has no text for still gives a message, naming the number.
  return out.empty() ? Sprintf("winapi error #%d", static_cast<int>(code)) : out;
}

unsigned long MoveReplacing(const std::wstring& from, const std::wstring& to) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    DWORD code = GetLastError();
    // Only the errors of a file held open elsewhere are retried; any other failure is returned at
    // once.
    bool busy = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
    if (!busy || std::chrono::steady_clock::now() >= deadline) return code;
    std::this_thread::sleep_for(pause);
    // Pauses grow 1, 2, 4, 8, 16, 32 ms and then stay at 50 ms, so the two seconds allow a few
    // dozen tries.
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace vel::core::win
