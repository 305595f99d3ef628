// Text conversions and system error texts for the Windows sides of the
// platform layer (compiled on Windows only).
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

}  // namespace vel::core::win
