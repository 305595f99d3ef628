// vel.exe writing a file that the user named onto a full disk (a 16 KiB tmpfs
// of the test's own, reached through Wine's Z: drive): the file is written
// whole or not at all, as on Linux, through the Windows calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/full_disk.h"
#include "wine.h"

namespace vel::wine {
namespace {

namespace fs = std::filesystem;

TEST(WineFullDisk, UserNamedOutputIsWholeOrNone) {
  if (BuildDir().empty()) GTEST_SKIP() << "VEL_WINE_BUILD is not set (scripts/test sets it after the Windows build)";
  ASSERT_TRUE(fs::exists(Exe())) << Exe();
  support::TempDir base;
  const support::FullDisk disk(base / "disk");
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  WinHome home;
  // More than a page of the disk, so that truncating the old file would not make room.
  const fs::path variant = base / "variant.json";
  support::WriteFile(variant, R"({"id":"nord","properties":{"about":")" + std::string(6000, 'x') + R"("}})");
  const std::string old = "{\"keep\": true}\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;  // {out} stands for the file's Windows path
    const char* file;
    bool exists;
  };
  const Case cases[] = {
      {"demo-json to a new file", {"platform", "projects", "demo-json", "-o", "{out}"}, "demo.json", false},
      {"write-config over an existing file",
       {"app", "whitelabel", "write-config", "--variant-json", WinPath(variant), "--output", "{out}"},
       "app-config.json",
       true},
  };
  for (const auto& c : cases) {
    const fs::path out = disk.Dir() / c.file;
    disk.Clear();
    if (c.exists) support::WriteFile(out, old);
    disk.Fill();
    std::vector<std::string> args = c.args;
    for (auto& a : args) {
      if (a == "{out}") a = WinPath(out);
    }
    auto r = Vel(args, home);
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.err;
    // The reason is Windows' own text.
    EXPECT_TRUE(r.err.starts_with(support::kErr + "write " + WinPath(out) + ": ")) << c.what << "\n" << r.err;
    if (c.exists) {
      EXPECT_EQ(support::ReadFile(out), old) << c.what;
      EXPECT_EQ(disk.Names(), (std::vector<std::string>{c.file, "filler"})) << c.what;
    } else {
      EXPECT_EQ(disk.Names(), std::vector<std::string>{"filler"}) << c.what;
    }
  }
}

}  // namespace
}  // namespace vel::wine
