// Private folders on Windows: the folder of the user's own is made with an
// access list for the user alone; a file or a link in its place is refused.
#include "core/privdir.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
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

// Whether the folder's access list grants no one but the user (and the system itself).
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
    alone = ::GetAce(dacl, i, &ace);
    PSID granted = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    BYTE system[SECURITY_MAX_SID_SIZE];
    DWORD systemSize = sizeof system;
    alone = alone && (::EqualSid(granted, sid) ||
                      (::CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemSize) && ::EqualSid(granted, system)));
  }
  ::LocalFree(sd);
  return alone;
}

// Whether the folder's access list lets everyone add files (Wine keeps only what the
// Unix mode under its umask can say).
bool everyoneMayWrite(const fs::path& dir) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (::GetNamedSecurityInfoW(dir.wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    return false;
  }
  BYTE everyone[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof everyone;
  bool open = false;
  if (dacl != nullptr && ::CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size)) {
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* ace = nullptr;
      if (!::GetAce(dacl, i, &ace)) continue;
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      open = open || (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && (allowed->Mask & FILE_ADD_FILE) != 0 &&
                      ::EqualSid(&allowed->SidStart, everyone));
    }
  }
  ::LocalFree(sd);
  return open;
}

TEST(EnsurePrivateDirWindows, TakesOnlyAFolderOfTheUsersOwn) {
  const support::TempDir shared{"vel-shared-"};
  const fs::path at = shared.Path() / "vel-x";
  struct Case {
    const char* name;
    std::function<bool()> before;  // false: the system here cannot make it
    std::string error;             // after "refusing <path>: "; empty: taken
    bool closed;                   // taken, and then for the user alone
  } cases[] = {
      {"missing", [] { return true; }, "", true},
      // Closed by a new access list, which Wine does not apply to a folder that is there.
      {"the user's own", [&] { return fs::create_directory(at); }, "", false},
      {"the user's own, open to everyone's writes",
       [&] {
         PSECURITY_DESCRIPTOR sd = nullptr;
         if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1, &sd,
                                                                    nullptr)) {
           return false;
         }
         SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
         const bool made = ::CreateDirectoryW(at.wstring().c_str(), &sa);
         ::LocalFree(sd);
         return made && everyoneMayWrite(at);
       },
       "other users can write to it", false},
      {"a file", [&] { support::WriteFile(at, "x"); return true; }, "it is not a folder", false},
      {"a link to a folder of the user's",
       [&] {
         std::error_code ec;
         fs::create_directory_symlink(shared.Path(), at, ec);
         return !ec;
       },
       "it is a symbolic link or junction", false},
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
      if (c.closed) {
        EXPECT_TRUE(forTheUserAlone(at));
      }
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

// A parent whose access list lets everyone delete or rename what is in it (a
// shared folder such as C:\Temp with such a grant) holds no private folder:
// refused by its name before anything is made there.
TEST(PrivateDirParentWindows, OneOthersCanRenameInIsRefused) {
  const support::TempDir shared{"vel-shared-"};
  const fs::path open = shared.Path() / "open";
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(
      ::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1, &sd, nullptr));
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  const bool made = ::CreateDirectoryW(open.wstring().c_str(), &sa);
  ::LocalFree(sd);
  ASSERT_TRUE(made);
  if (!everyoneMayWrite(open)) GTEST_SKIP() << "the system here cannot open a folder to everyone";
  const std::string refusal =
      "refusing " + open.string() + ": other users can delete or rename what is in it; use a folder of your own";
  auto ensured = EnsurePrivateDir((open / "vel-x").string());
  ASSERT_FALSE(ensured);
  EXPECT_EQ(ensured.error().Message(), refusal);
  auto fresh = MakePrivateDir(open.string(), "vel-x-");
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error().Message(), refusal);
  EXPECT_TRUE(fs::is_empty(open)) << "made in it all the same";
  // The user's own folder, as the temporary folder is, takes them.
  EXPECT_TRUE(EnsurePrivateDir((shared.Path() / "vel-x").string()));
  auto mine = MakePrivateDir(shared.Str(), "vel-x-");
  EXPECT_TRUE(mine) << mine.error().Message();
}

}  // namespace
}  // namespace vel::core
