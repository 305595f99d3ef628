// Files that the user names for the tool to write (demo-json's -o, the native
// config of write-config), through the binary, on a disk that is full: the
// file is written whole or not at all, so an existing one stays as it was and
// a new one is not left behind empty.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "e2e.h"
#ifndef _WIN32
#include "support/full_disk.h"
#endif

namespace vel::e2e {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
TEST(FullDisk, UserNamedOutputIsWholeOrNone) {
  support::TempDir base;
  const support::FullDisk disk(base / "disk");
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  support::TempHome home;
  // A native config of more than one page of the disk: truncating an old
  // file of one page in place would not make room for it.
  const fs::path variant = base / "variant.json";
  support::WriteFile(variant, R"({"id":"nord","properties":{"displayName":"Nord","about":")" + std::string(6000, 'x') +
                                  R"("}})");
  const std::string old = "{\"keep\": true}\n";

  struct Case {
    const char* what;
    std::vector<std::string> args;  // {out} stands for the file
    const char* file;               // on the disk
    bool exists;                    // holds `old` (one page) with mode 0640 before the run
  };
  const Case cases[] = {
      {"demo-json to a new file", {"platform", "projects", "demo-json", "-o", "{out}"}, "demo.json", false},
      {"minimal demo-json to a new file",
       {"platform", "projects", "demo-json", "--minimal", "--output", "{out}"},
       "demo.json",
       false},
      {"write-config to a new file",
       {"app", "whitelabel", "write-config", "--variant-json", variant.string(), "--output", "{out}"},
       "app-config.json",
       false},
      {"write-config over an existing file",
       {"app", "write-native-config", "--variant-json", variant.string(), "--output", "{out}"},
       "app-config.json",
       true},
  };
  for (const auto& c : cases) {
    const fs::path out = disk.Dir() / c.file;
    disk.Clear();
    if (c.exists) {
      support::WriteFile(out, old);
      ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
    }
    disk.Fill();
    std::vector<std::string> args = c.args;
    for (auto& a : args) {
      if (a == "{out}") a = out.string();
    }
    auto r = Vel(args, home);
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.err;
    EXPECT_EQ(r.err, support::kErr + "write " + out.string() + ": no space left on device\n") << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    if (c.exists) {
      EXPECT_EQ(support::ReadFile(out), old) << c.what;
      EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, fs::perms(0640)) << c.what;
      EXPECT_EQ(disk.Names(), (std::vector<std::string>{c.file, "filler"})) << c.what;
    } else {
      EXPECT_EQ(disk.Names(), std::vector<std::string>{"filler"}) << c.what;
    }
  }
}
#endif

}  // namespace
}  // namespace vel::e2e
