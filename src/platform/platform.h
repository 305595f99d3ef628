// Constants of the build target.
#pragma once

#include <string_view>

namespace vel::platform {

#if defined(_WIN32)
// Windows is tested first, so a Windows build never takes the Apple or Linux values.
inline constexpr bool kIsWindows = true;
inline constexpr bool kIsMacOS = false;
inline constexpr std::string_view kName = "win32";
#elif defined(__APPLE__)
inline constexpr bool kIsWindows = false;
inline constexpr bool kIsMacOS = true;
inline constexpr std::string_view kName = "darwin";
#else
// Every target that is neither Windows nor Apple counts as Linux.
inline constexpr bool kIsWindows = false;
inline constexpr bool kIsMacOS = false;
inline constexpr std::string_view kName = "linux";
#endif

#if defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kArch = "arm64";
#else
// Any architecture other than 64-bit ARM is reported as amd64, 32-bit x86 included.
inline constexpr std::string_view kArch = "amd64";
#endif

constexpr bool IsWindows() { return kIsWindows; }
constexpr bool IsMacOS() { return kIsMacOS; }
constexpr std::string_view Name() { return kName; }
constexpr std::string_view Arch() { return kArch; }

}  // namespace vel::platform
