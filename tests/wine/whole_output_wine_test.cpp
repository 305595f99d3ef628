// vel.exe writing a file that the user named onto a full disk (a 16 KiB tmpfs
// of the test's own, reached through Wine's Z: drive): the file is written
// whole or not at all, as on Linux, through the Windows calls.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "wine.h"

namespace vel::wine {
namespace {

namespace fs = std::filesystem;

class WineFullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (BuildDir().empty()) GTEST_SKIP() << "VEL_WINE_BUILD is not set (scripts/test sets it after the Windows build)";
    ASSERT_TRUE(fs::exists(Exe())) << Exe();
    disk_ = base_ / "disk";
    fs::create_directories(disk_);
    if (::mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=16k,mode=0755") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); the test needs root";
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_ && ::umount(disk_.c_str()) != 0) ::umount2(disk_.c_str(), MNT_DETACH);
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(disk_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  void Fill() {
    std::ofstream filler(disk_ / "filler", std::ios::binary);
    const std::string block(512, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }

  WinHome home;
  support::TempDir base_;
  fs::path disk_;
  bool mounted_ = false;
};

TEST_F(WineFullDisk, UserNamedOutputIsWholeOrNone) {
  // More than a page of the disk, so that truncating the old file would not make room.
  const fs::path variant = base_ / "variant.json";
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
    const fs::path out = disk_ / c.file;
    for (const auto& name : Names()) fs::remove(disk_ / name);
    if (c.exists) support::WriteFile(out, old);
    Fill();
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
      EXPECT_EQ(Names(), (std::vector<std::string>{c.file, "filler"})) << c.what;
    } else {
      EXPECT_EQ(Names(), std::vector<std::string>{"filler"}) << c.what;
    }
  }
}

}  // namespace
}  // namespace vel::wine
