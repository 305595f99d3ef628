// Private folders on Windows: the folder of the user's own is made with an
// access list for the user alone; a file or a link in its place is refused.
#include "core/privdir.h"

#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include "core/fspath.h"
#include "support/support.h"

namespace vel::core {
namespace {

namespace fs = std::filesystem;

// Whether the folder's access list grants the user alone (entries for no one else).
bool forTheUserAlone(const fs::path& dir) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> user(size);
  const bool ok = size != 0 && ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
  ::CloseHandle(token);
  if (!ok) return false;
  PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (::GetNamedSecurityInfoW(dir.wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    return false;
  }
  bool alone = dacl != nullptr && dacl->AceCount > 0;
  for (DWORD i = 0; alone && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    alone = ::GetAce(dacl, i, &ace) && ::EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, sid);
  }
  ::LocalFree(sd);
  return alone;
}

TEST(EnsurePrivateDirWindows, TakesOnlyAFolderOfTheUsersOwn) {
  const support::TempDir shared{"vel-shared-"};
  const fs::path at = shared.Path() / "vel-x";
  struct Case {
    const char* name;
    std::function<bool()> before;  // false: the system here cannot make it
    std::string error;             // after "refusing <path>: "; empty: taken
  } cases[] = {
      {"missing", [] { return true; }, ""},
      {"the user's own", [&] { return fs::create_directory(at); }, ""},
      {"a file", [&] { support::WriteFile(at, "x"); return true; }, "it is not a folder"},
      {"a link to a folder of the user's",
       [&] {
         std::error_code ec;
         fs::create_directory_symlink(shared.Path(), at, ec);
         return !ec;
       },
       "it is a symbolic link or junction"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(at);
    if (!c.before()) {
      std::printf("skipped: %s (not available here)\n", c.name);
      continue;
    }
    auto got = EnsurePrivateDir(at.string());
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_TRUE(fs::is_directory(at));
      EXPECT_TRUE(forTheUserAlone(at));
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), "refusing " + at.string() + ": " + c.error);
    }
  }
}

TEST(MakePrivateDirWindows, AFreshFolderForTheUserAlone) {
  const support::TempDir shared{"vel-shared-"};
  auto a = MakePrivateDir(shared.Str(), "vel-x-");
  auto b = MakePrivateDir(shared.Str(), "vel-x-");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(forTheUserAlone(FsPath(*a)));
  RemoveTree(*a);
  EXPECT_FALSE(fs::exists(FsPath(*a)));
}

}  // namespace
}  // namespace vel::core
