// Text conversions, system error texts and the file replacement shared by
// the Windows sides of the platform layer (compiled on Windows only).
#pragma once

#include <string>
#include <string_view>

namespace vel::core::win {

// UTF-8 to UTF-16 and back.
std::wstring Wide(std::string_view s);
std::string Narrow(std::wstring_view s);
// The system's text for an error code (GetLastError, WSAGetLastError),
// without the final period and line end.
std::string ErrorText(unsigned long code);

// Moves `from` over `to`, replacing it. A file that another thread or
// process holds open cannot be replaced on Windows (access denied, even when
// it was opened with delete sharing), so a refused move is tried again for
// up to two seconds: readers hold the files briefly. Returns 0 or the last
// error code.
unsigned long MoveReplacing(const std::wstring& from, const std::wstring& to);

}  // namespace vel::core::win
