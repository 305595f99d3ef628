/*
 * Exercises the self-update code. It checks how labels are made from the running version and build
 * and from a fetched manifest, and how Compare decides whether the manifest is newer. It also
 * covers how release file names and download addresses follow from a platform key, and how
 * FetchManifest answers a fake HTTP server, size limits and disallowed schemes. ReplaceExecutable
 * is driven through scripted file moves that fail at chosen steps. The background check is gated
 * by a timestamp in a state file and runs under an InProcess context, which supplies the
 * environment, clock and captured output.
 */
#include "cliupdate/cliupdate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/fspath.h"
#include "core/fsutil.h"
#include "httpclient/transport.h"
#include "platform/platform.h"
#include "support/stamp.h"
#include "support/support.h"
#include "timeutil/timeutil.h"

namespace vel::cliupdate {
namespace {

using namespace std::chrono_literals;
using support::FakeServer;
using support::InProcess;
using support::TempDir;
using support::TempHome;

// Builds a manifest where build 0 and an empty label stand for "absent", which are the defaults
// most cases rely on.
Manifest Labelled(std::string version, std::int64_t build = 0, std::string label = {}) {
  Manifest m;
  m.version = std::move(version);
  m.build = build;
  m.versionLabel = std::move(label);
  return m;
}

// Both fields are trimmed first. A build that is empty or exactly "0" leaves the bare version,
// while any other build is appended after a dash as written ("00" stays). A blank version gives an
// empty label whatever the build.
TEST(Label, RunningVersion) {
  struct Case {
    std::string version, build, want;
  } cases[] = {
      {"0.10.1", "72", "0.10.1-72"},
      {"0.10.1", "0", "0.10.1"},
      {"0.10.1", "", "0.10.1"},
      {" 0.10.1 ", " 72\t", "0.10.1-72"},
      {"0.10.1", " 0 ", "0.10.1"},  // trimmed first, so still "no build"
      {"0.10.1", "00", "0.10.1-00"},
      {"", "72", ""},
      {"  ", "72", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((CurrentVersion{c.version, c.build}.Label()), c.want) << c.version << "/" << c.build;
  }
}

// A build of 0 or below is left out of the label, and a non-empty versionLabel replaces version
// and build entirely.
TEST(Label, Manifest) {
  struct Case {
    Manifest m;
    std::string want;
  } cases[] = {
      {Labelled("0.10.2", 80), "0.10.2-80"},
      {Labelled("0.10.2", 0), "0.10.2"},
      {Labelled("0.10.2", -3), "0.10.2"},
      {Labelled("2.0.0", 5, "2.0.0"), "2.0.0"},  // the label wins over version and build
      {Labelled("", 0, "nightly"), "nightly"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.m.Label(), c.want);
}

// For example, current "0.10.1" with build "72" is labelled 0.10.1-72. Against 0.10.1-80 the heads
// match and 80 > 72, so it is newer. Against 0.9.9-100 the lower head decides, so it is not newer
// despite the larger build. With build "0" the current label is just 0.10.1, which is outside the
// version-build form, so the differing 0.10.1-72 counts as newer.
TEST(Compare, AgainstRunningLabel) {
  struct Case {
    std::string version, build;
    Manifest m;
    bool newer;
  } cases[] = {
      {"0.10.1", "72", Labelled("0.10.1", 72), false},
      {"0.10.1", "72", Labelled("0.10.1", 80), true},
      {"0.10.1", "72", Labelled("0.10.1", 70), false},
      {"0.10.1", "72", Labelled("0.11.0", 1), true},
      {"0.10.1", "72", Labelled("0.9.9", 100), false},
      {"0.10.1", "72", Labelled("0.10.1"), true},  // no build: outside the version-build form
      {"0.10.1", "72", Labelled("x", 0, "0.10.1-rc1"), true},
      {"1.2", "5", Labelled("1.2.0", 3), false},   // equal version numbers, builds ignored
      {"0.10.1", "0", Labelled("0.10.1", 72), true},
      {"0.10.1", "", Labelled("0.10.1", 72), true},
      {"0.10.1", "72", Labelled("0.10.1", 0, "0.10.1-72"), false},
      // Heads compare by their first three numbers; text parts count as 0.
      {"1.9.9", "1", Labelled("1.10.0", 1), true},
      {"1.2.3.9", "1", Labelled("1.2.3.1", 2), false},
      {"1.x.5", "1", Labelled("1.0.6", 1), true},
      {"2.0.0", "1", Labelled("10.0.0", 1), true},
      // Signed tails are integers too.
      {"1.0.0", "-1", Labelled("x", 0, "1.0.0-+2"), true},
      // A build beyond 64 bits is not an integer: any difference is newer.
      {"1.0.0", "99999999999999999999", Labelled("x", 0, "1.0.0-5"), true},
      // A dash in the tail: split at the first one only.
      {"1.0.0", "1", Labelled("x", 0, "1.0.0-1-2"), true},
  };
  for (const auto& c : cases) {
    auto got = Compare(c.version, c.build, c.m);
    // Compare returns a Result, so an unexpected error stops the test with its message instead of
    // reading a missing value.
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.newer) << c.version << "-" << c.build << " vs " << c.m.Label();
  }
}

// An empty label on either side is an error rather than "not newer". The message quotes both
// labels as Label() builds them, so a blank version with build 72 still shows current="".
TEST(Compare, EmptyLabelsAreErrors) {
  auto noCurrent = Compare("", "72", Labelled("0.10.2", 1));
  ASSERT_FALSE(noCurrent);
  EXPECT_EQ(noCurrent.error().Message(), R"(cannot compare versions (current="" latest="0.10.2-1"))");
  auto noLatest = Compare("0.10.1", "72", Labelled(""));
  ASSERT_FALSE(noLatest);
  EXPECT_EQ(noLatest.error().Message(), R"(cannot compare versions (current="0.10.1-72" latest=""))");
}

// A key os_arch maps to vel-os-arch, with .exe added only for windows_amd64. A key outside the
// five listed is an error that names it. The host's own key is checked only on the two Linux
// architectures.
TEST(ReleaseFiles, KeysAndNames) {
  struct Case {
    std::string key, file;
  } cases[] = {
      {"linux_amd64", "vel-linux-amd64"},   {"linux_arm64", "vel-linux-arm64"},
      {"darwin_amd64", "vel-darwin-amd64"}, {"darwin_arm64", "vel-darwin-arm64"},
      {"windows_amd64", "vel-windows-amd64.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReleaseFileName(c.key).value_or("?"), c.file);
  auto other = ReleaseFileName("windows_arm64");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().Message(), "unsupported platform key windows_arm64");
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(PlatformKey(), "linux_amd64");
#elif defined(__linux__) && defined(__aarch64__)
  EXPECT_EQ(PlatformKey(), "linux_arm64");
#endif
}

// Without a base, the manifest's entry for the key is trimmed. If it does not already contain the
// label, its first "latest" path segment becomes the label, so
// .../vel/latest/vel-windows-amd64.exe turns into .../vel/0.10.2-80/vel-windows-amd64.exe. Other
// segments such as "current" are kept. A blank or missing entry is an error. A non-blank base is
// trimmed and joined as base/label/file name.
TEST(DownloadURL, Rules) {
  Manifest m = Labelled("0.10.2", 80);
  m.downloads = {
      {"windows_amd64", "https://dl.example/vel/latest/vel-windows-amd64.exe"},
      {"linux_amd64", " https://dl.example/vel/0.10.2-80/latest/vel-linux-amd64 "},
      {"linux_arm64", "https://dl.example/latest/latest/vel-linux-arm64"},
      {"darwin_amd64", "https://dl.example/vel/current/vel-darwin-amd64"},
      {"darwin_arm64", "   "},
  };
  struct Case {
    std::string key, base, want, error;
  } cases[] = {
      {"windows_amd64", "", "https://dl.example/vel/0.10.2-80/vel-windows-amd64.exe", ""},
      // Already labelled: unchanged (trimmed), even with a latest segment.
      {"linux_amd64", "", "https://dl.example/vel/0.10.2-80/latest/vel-linux-amd64", ""},
      // Only the first latest segment is replaced.
      {"linux_arm64", "", "https://dl.example/0.10.2-80/latest/vel-linux-arm64", ""},
      {"darwin_amd64", "", "https://dl.example/vel/current/vel-darwin-amd64", ""},
      {"darwin_arm64", "", "", "no download URL for platform darwin_arm64"},
      {"freebsd_amd64", "", "", "no download URL for platform freebsd_amd64"},
      // A base address wins; one trailing "/" is dropped; downloads are not read.
      {"windows_amd64", " https://rel.example/vel/ ", "https://rel.example/vel/0.10.2-80/vel-windows-amd64.exe", ""},
      {"darwin_arm64", "https://rel.example", "https://rel.example/0.10.2-80/vel-darwin-arm64", ""},
      {"linux_amd64", "https://rel.example//", "https://rel.example//0.10.2-80/vel-linux-amd64", ""},
      {"freebsd_amd64", "https://rel.example", "", "unsupported platform key freebsd_amd64"},
      {"windows_amd64", " \t ", "https://dl.example/vel/0.10.2-80/vel-windows-amd64.exe", ""},
  };
  for (const auto& c : cases) {
    auto got = DownloadURLFor(m, c.key, c.base);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.key << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want) << c.key << " base=" << c.base;
    } else {
      ASSERT_FALSE(got) << c.key << ": " << *got;
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
  // The label is checked before the key or the base are used, and it is blank after trimming here.
  auto noLabel = DownloadURLFor(Labelled("", 0, "  "), "linux_amd64", "https://rel.example");
  ASSERT_FALSE(noLabel);
  EXPECT_EQ(noLabel.error().Message(), "manifest missing version label");
}

TEST(DownloadURL, TakesBaseFromEnvironment) {
  // DownloadURL reads VEL_CLI_RELEASE_BASE_URL from the context it is given. The expected name
  // comes from the host's own PlatformKey, so the case holds on any supported host.
  InProcess ctx(support::EnvMap{{"VEL_CLI_RELEASE_BASE_URL", "https://rel.example/"}});
  Manifest m = Labelled("1.0.0", 2);
  ctx.Run([&] {
    auto got = DownloadURL(m, ctx.Context());
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "https://rel.example/1.0.0-2/" + ReleaseFileName(PlatformKey()).value_or("?"));
  });
}

TEST(FetchManifest, AnswersAndErrors) {
  FakeServer server;
  // The ok answer carries an unknown "extra" field, which must not stop decoding.
  server.Script("GET", "/ok.json",
                200, R"({"version":"0.10.2","build":80,"updated_at":"2026-01-01T00:00:00Z","extra":[1],)"
                     R"("downloads":{"linux_amd64":"https://dl/x"},"sha256":{"linux_amd64":"ab"}})");
  server.Script("GET", "/missing.json", 404, "not here");
  server.Script("GET", "/noversion.json", 200, R"({"build":3})");
  server.Script("GET", "/emptyversion.json", 200, R"({"version":""})");
  server.Script("GET", "/text.json", 200, "<html>");
  server.Script("GET", "/cut.json", 200, R"({"version":"1)");
  server.Script("GET", "/badbuild.json", 200, R"({"version":"1","build":"7"})");
  server.Script("GET", "/fraction.json", 200, R"({"version":"1","build":7.5})");
  // Valid JSON padded past the limit: refused, not decoded from its first part.
  server.Script("GET", "/big.json", 200, R"({"version":"9.9.9"})" + std::string(kManifestLimit, ' '));
  // The JSON text is 19 characters long, so 19 + (kManifestLimit - 19) spaces gives a body of
  // exactly the limit. The big.json body above is 19 characters over it.
  server.Script("GET", "/limit.json", 200, R"({"version":"9.9.9"})" + std::string(kManifestLimit - 19, ' '));

  InProcess ctx;
  ctx.Run([&] {
    auto ok = FetchManifest(server.URL() + "/ok.json", *support::RealTransport());
    ASSERT_TRUE(ok) << ok.error().Message();
    EXPECT_EQ(ok->version, "0.10.2");
    EXPECT_EQ(ok->build, 80);
    EXPECT_EQ(ok->updatedAt, "2026-01-01T00:00:00Z");
    EXPECT_EQ(ok->downloads.at("linux_amd64"), "https://dl/x");
    EXPECT_EQ(ok->sha256.at("linux_amd64"), "ab");
    EXPECT_TRUE(FetchManifest(server.URL() + "/limit.json", *support::RealTransport()))
        << "exactly the limit is accepted";

    // Each entry gives the start of the expected error. Prefixes ending in ": " wrap a lower-level
    // message, and the check after the loop requires that message to be non-empty.
    struct Case {
      std::string path, prefix;
    } cases[] = {
        {"/missing.json", "fetch manifest: HTTP 404"},
        {"/noversion.json", "manifest missing version"},
        {"/emptyversion.json", "manifest missing version"},
        {"/text.json", "parse manifest: "},
        {"/cut.json", "parse manifest: "},
        {"/badbuild.json", "parse manifest: "},
        {"/fraction.json", "parse manifest: "},
        {"/big.json", "read manifest: "},
    };
    for (const auto& c : cases) {
      auto got = FetchManifest(server.URL() + c.path, *support::RealTransport());
      ASSERT_FALSE(got) << c.path;
      EXPECT_TRUE(got.error().Message().starts_with(c.prefix)) << c.path << ": " << got.error().Message();
      if (c.prefix.ends_with(": ")) {
        EXPECT_GT(got.error().Message().size(), c.prefix.size()) << c.path;
      }
    }
  });
}

// All three fail on the address alone. A blank URL is reported as unconfigured; http is allowed
// only to a loopback host, and other schemes get the "fetch manifest: " prefix.
TEST(FetchManifest, RefusesBeforeAnyRequest) {
  InProcess ctx;
  ctx.Run([&] {
    auto blank = FetchManifest("  ", *support::RealTransport());
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().Message(), "manifest URL is not configured");
    // Not loopback: refused without a connection attempt (the address is unroutable).
    auto plain = FetchManifest("http://10.255.255.1/vel-cli-version.json", *support::RealTransport());
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().Message(),
              "fetch manifest: refusing to fetch \"http://10.255.255.1/vel-cli-version.json\": only https, or http "
              "to a loopback host, is allowed");
    auto ftp = FetchManifest("ftp://127.0.0.1/x", *support::RealTransport());
    ASSERT_FALSE(ftp);
    EXPECT_TRUE(ftp.error().Message().starts_with("fetch manifest: ")) << ftp.error().Message();
  });
}

TEST(FetchManifest, TransportErrorIsWrapped) {
  // The server exists only inside the block, so by the time of the request its port no longer
  // answers, and the failure comes from the transport.
  int port;
  {
    FakeServer gone;
    port = gone.Port();
  }
  InProcess ctx;
  ctx.Run([&] {
    auto got = FetchManifest("http://127.0.0.1:" + std::to_string(port) + "/m.json", *support::RealTransport());
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Message().starts_with("fetch manifest: Get \"http://127.0.0.1:")) << got.error().Message();
  });
}

// The request goes through the given transport: its proxy is the one of the
// environment that transport reads, not the installed context's.
TEST(FetchManifest, ReadsTheGivenContextsEnvironment) {
  // This stands in for a proxy that rejects every request; only the environment of "given" names
  // it.
  support::RawServer proxy([](support::RawConnection& c) { c.Send("HTTP/1.1 403 Forbidden\r\n\r\n"); });
  InProcess given({{"HTTPS_PROXY", proxy.URL("")}});
  InProcess installed;
  const httpclient::CurlTransport transport(given.Context().lookupEnv);
  installed.Run([&] { EXPECT_FALSE(FetchManifest("https://other-host.example.test/m.json", transport)); });
  // The CONNECT line shows the request took the proxy from the transport's environment even though
  // FetchManifest ran under "installed", which has no proxy set.
  EXPECT_TRUE(proxy.Head().starts_with("CONNECT other-host.example.test:443 ")) << proxy.Head();
}

TEST(Check, UsesGivenAddressTrimmedAndCompares) {
  FakeServer server;
  // One scripted answer for each of the three Check calls below.
  for (int i = 0; i < 3; ++i) server.Script("GET", "/m.json", 200, R"({"version":"0.10.1","build":80})");
  InProcess ctx;
  ctx.Run([&] {
    auto newer = Check("0.10.1", "72", "  " + server.URL() + "/m.json ", *support::RealTransport());
    ASSERT_TRUE(newer) << newer.error().Message();
    EXPECT_TRUE(newer->newer);
    EXPECT_EQ(newer->manifest.Label(), "0.10.1-80");
    auto same = Check("0.10.1", "80", server.URL() + "/m.json", *support::RealTransport());
    ASSERT_TRUE(same);
    EXPECT_FALSE(same->newer);
    // The fetch happens before the comparison: the error quotes the fetched label, so an empty
    // running version still costs a request.
    auto noVersion = Check("", "", server.URL() + "/m.json", *support::RealTransport());
    ASSERT_FALSE(noVersion);
    EXPECT_EQ(noVersion.error().Message(), R"(cannot compare versions (current="" latest="0.10.1-80"))");
  });
}

// ReplaceExecutable with scripted moves: which move fails decides what is left.
class Replace : public ::testing::Test {
 protected:
  // Tests that loop over cases call SetUp again to restore "old" and "new" before each run. The
  // fixture's TempDir, and so the paths, stay the same.
  void SetUp() override {
    exe = (dir / "vel").string();
    fresh = (dir / ".vel-update-abc").string();
    support::WriteFile(exe, "old", 0755);
    support::WriteFile(fresh, "new", 0755);
  }
  // Fails the listed steps (1-based, in call order, links and renames
  // counted together); the others really happen.
  FileMoves FailOn(std::set<int> failing) {
    FileMoves m;
    // Both moves share steps through this, so a test must clear it between runs. A failing step
    // returns its error without touching any file.
    m.rename = [this, failing](const std::string& from, const std::string& to) -> Result<void> {
      steps.push_back("rename " + std::filesystem::path(from).filename().string());
      // The step number is steps' size after the push, so the first move of a run is 1.
      if (failing.contains(static_cast<int>(steps.size()))) return Fail("rename " + from + " " + to + ": injected");
      std::filesystem::rename(from, to);
      return {};
    };
    m.link = [this, failing](const std::string& from, const std::string& to) -> Result<void> {
      steps.push_back("link " + std::filesystem::path(from).filename().string());
      if (failing.contains(static_cast<int>(steps.size()))) return Fail("link " + from + " " + to + ": injected");
      std::filesystem::create_hard_link(from, to);
      return {};
    };
    return m;
  }
  TempDir dir;
  std::string exe, fresh;
  std::vector<std::string> steps;
};

// A leftover backup from an earlier run must not block the update. Both orders end with "new"
// installed, no backup and the fresh file gone.
TEST_F(Replace, InstallsAndRemovesBackupInEitherOrder) {
  for (auto order : {ReplaceOrder::Swap, ReplaceOrder::Over}) {
    SetUp();
    steps.clear();
    support::WriteFile(exe + ".old", "left over", 0644);
    ASSERT_TRUE(ReplaceExecutable(fresh, exe, order, FailOn({})));
    EXPECT_EQ(support::ReadFile(exe), "new");
    EXPECT_FALSE(std::filesystem::exists(exe + ".old"));
    EXPECT_FALSE(std::filesystem::exists(fresh));
  }
  // The host's own moves.
  SetUp();
  ASSERT_TRUE(ReplaceExecutable(fresh, exe));
  EXPECT_EQ(support::ReadFile(exe), "new");
  EXPECT_FALSE(std::filesystem::exists(exe + ".old"));
}

// Steps record the source file name, so Over is a hard link of vel followed by one rename of the
// fresh file over it. Hosts use Swap only on Windows.
TEST_F(Replace, OverKeepsTheExecutableInPlaceThroughout) {
  // The backup is a second name of the running file; the new file replaces
  // the executable's name in one rename, so there is no moment without it.
  ASSERT_TRUE(ReplaceExecutable(fresh, exe, ReplaceOrder::Over, FailOn({})));
  EXPECT_EQ(steps, (std::vector<std::string>{"link vel", "rename .vel-update-abc"}));
  EXPECT_EQ(HostReplaceOrder(), platform::IsWindows() ? ReplaceOrder::Swap : ReplaceOrder::Over);
}

// Under Swap, step 1 renames vel to vel.old, step 2 renames the fresh file to vel, and step 3
// renames the backup back when step 2 fails. Under Over, step 1 links and step 2 renames. Only
// when the restore also fails does the backup stay, and the message then says where it is.
TEST_F(Replace, Failures) {
  struct Case {
    const char* name;
    ReplaceOrder order;
    std::set<int> failing;
    std::string message;  // prefix
    std::string exeHolds;
    bool backupStays;
  };
  const Case cases[] = {
      {"swap: backup fails", ReplaceOrder::Swap, {1}, "backup current binary: rename " + exe + " " + exe + ".old: injected",
       "old", false},
      {"swap: install fails", ReplaceOrder::Swap, {2}, "install update: rename " + fresh + " " + exe + ": injected", "old",
       false},
      {"swap: restore fails too", ReplaceOrder::Swap, {2, 3}, "install update: rename " + fresh + " " + exe + ": injected",
       "", true},
      {"over: backup fails", ReplaceOrder::Over, {1}, "backup current binary: link " + exe + " " + exe + ".old: injected",
       "old", false},
      {"over: install fails", ReplaceOrder::Over, {2}, "install update: rename " + fresh + " " + exe + ": injected", "old",
       false},
  };
  for (const auto& c : cases) {
    SetUp();
    steps.clear();
    auto r = ReplaceExecutable(fresh, exe, c.order, FailOn(c.failing));
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().Message().starts_with(c.message)) << c.name << ": " << r.error().Message();
    // An empty exeHolds skips the read, since after a failed restore the executable's name may
    // hold nothing.
    if (!c.exeHolds.empty()) {
      EXPECT_EQ(support::ReadFile(exe), c.exeHolds) << c.name;
    }
    EXPECT_EQ(std::filesystem::exists(exe + ".old"), c.backupStays) << c.name;
    if (c.backupStays) {
      EXPECT_NE(r.error().Message().find("it is kept at " + exe + ".old"), std::string::npos) << c.name;
      EXPECT_EQ(support::ReadFile(exe + ".old"), "old") << c.name;
    }
  }
}

// vel.exe in a profile folder such as C:\Users\日本\AppData\Local\Programs,
// replaced with the host's own moves.
TEST(ReplaceOutsideASCII, HostMovesInAFolderOutsideASCII) {
  // Runs in a folder named outside ASCII. The update code takes string paths, while the file
  // checks go through core::FsPath.
  for (const char* user : {"Jürgen", "日本"}) {
    TempDir dir;
    const std::string folder = core::JoinPath(dir.Str(), user);
    ASSERT_TRUE(core::MkdirAll(folder, 0755));
    const std::string exe = core::JoinPath(folder, "vel.exe"), fresh = core::JoinPath(folder, ".vel-update-abc");
    support::WriteFile(core::FsPath(exe), "old", 0755);
    support::WriteFile(core::FsPath(fresh), "new", 0755);
    support::WriteFile(core::FsPath(exe + ".old"), "left over", 0644);
    for (auto order : {ReplaceOrder::Swap, ReplaceOrder::Over}) {
      auto r = ReplaceExecutable(fresh, exe, order);
      ASSERT_TRUE(r) << user << ": " << r.error().Message();
      EXPECT_EQ(support::ReadFile(core::FsPath(exe)), "new") << user;
      EXPECT_FALSE(std::filesystem::exists(core::FsPath(exe + ".old"))) << user;
      EXPECT_FALSE(std::filesystem::exists(core::FsPath(fresh))) << user;
      // A new fresh file is written after each order so the next order has something to install;
      // vel already holds "new" from the previous one.
      support::WriteFile(core::FsPath(fresh), "new", 0755);
    }
  }
}

// Expects the absolute path of the running test program itself.
TEST(ExecutablePathTest, IsThisProgram) {
  auto path = ExecutablePath();
  ASSERT_TRUE(path) << path.error().Message();
  EXPECT_EQ(std::filesystem::path(*path).filename(), platform::IsWindows() ? "test_cliupdate.exe" : "test_cliupdate");
  EXPECT_TRUE(std::filesystem::path(*path).is_absolute());
}

// The background check, run synchronously under a settable clock.
class Background : public ::testing::Test {
 protected:
  // ctx is declared after home and server, so both exist when it is built and when the body points
  // VEL_CLI_VERSION_URL at the server. The server answers 0.10.2-5 to every request, and the clock
  // is fixed so stamps can be compared exactly.
  Background() : ctx(home.Env()) {
    ctx.env["VEL_CLI_VERSION_URL"] = server.URL() + "/vel-cli-version.json";
    server.Always("GET", "/vel-cli-version.json", 200, R"({"version":"0.10.2","build":5})");
    ctx.SetNow(timeutil::ParseRFC3339("2026-03-01T12:00:00Z").value());
  }
  std::filesystem::path State() const { return home.CacheDir() / "vel" / "update-check.state"; }
  // The default running version 0.10.1-72 is older than the served 0.10.2-5, so a check that asks
  // prints the notice.
  support::RunResult RunCheck(const std::string& version = "0.10.1", const std::string& build = "72") {
    return ctx.Run([&] { RunBackgroundCheck(ctx.Context(), *support::RealTransport(), version, build); });
  }
  // Writes now minus ago as a local-time stamp; a negative ago puts the stamp in the future.
  void Stamp(std::chrono::system_clock::duration ago) {
    auto t = ctx.Context().Now() - ago;
    support::WriteFile(State(), timeutil::FormatRFC3339Local(t), 0644);
  }

  TempHome home;
  FakeServer server;
  InProcess ctx;
};

// Without a state file the check asks once and prints the notice only on stderr. It writes a
// seconds-precision stamp equal to now, creating the file and its folder with the modes ModeKept
// gives for this host.
TEST_F(Background, FirstCheckStampsStateAndPrintsNotice) {
  auto r = RunCheck();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "\u2139\uFE0F A new vel CLI release is available (0.10.2-5, current 0.10.1-72). "
            "Run: vel cli-update update-now\n");
  EXPECT_EQ(server.Requests().size(), 1u);
  const std::string stamp = support::ReadFile(State());
  EXPECT_TRUE(support::IsSecondsStamp(stamp)) << stamp;
  EXPECT_EQ(timeutil::ParseRFC3339(stamp).value(), ctx.Context().Now());
  EXPECT_EQ(support::FileMode(State()), support::ModeKept(State(), 0644));
  EXPECT_EQ(support::FileMode(State().parent_path()), support::ModeKept(State().parent_path(), 0755));
}

// The cases run in order on one fixture without moving the clock, and each prepare overwrites
// whatever the previous case left. Sixty minutes is the boundary: 59m59s is skipped and 60m asks.
// A stamp in the future is skipped, while an empty or unparsable one, including one with a
// trailing newline, is treated as absent and asks.
TEST_F(Background, GatedByStateFile) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
    bool asks;
  } cases[] = {
      {"59 minutes old", [&] { Stamp(59min); }, false},
      {"59m59s old", [&] { Stamp(59min + 59s); }, false},
      {"60 minutes old", [&] { Stamp(60min); }, true},
      {"a day old", [&] { Stamp(24h); }, true},
      {"in the future", [&] { Stamp(-3h); }, false},
      {"unparsable", [&] { support::WriteFile(State(), "yesterday", 0644); }, true},
      {"trailing newline", [&] { support::WriteFile(State(), timeutil::FormatRFC3339Local(ctx.Context().Now()) + "\n", 0644); }, true},
      {"empty", [&] { support::WriteFile(State(), "", 0644); }, true},
  };
  for (const auto& c : cases) {
    c.prepare();
    const std::string before = support::ReadFile(State());
    const auto count = server.Requests().size();
    RunCheck();
    EXPECT_EQ(server.Requests().size() - count, c.asks ? 1u : 0u) << c.name;
    if (c.asks) {
      EXPECT_EQ(timeutil::ParseRFC3339(support::ReadFile(State())).value(), ctx.Context().Now()) << c.name;
    } else {
      EXPECT_EQ(support::ReadFile(State()), before) << c.name;
    }
  }
}

// A 500 answer prints nothing, but the stamp is still written, so a run 30 minutes later is
// skipped rather than retried.
TEST_F(Background, FailedCheckIsSilentButStillCounts) {
  FakeServer broken;
  broken.Script("GET", "/vel-cli-version.json", 500, "oops");
  ctx.env["VEL_CLI_VERSION_URL"] = broken.URL() + "/vel-cli-version.json";
  auto r = RunCheck();
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(broken.Requests().size(), 1u);
  ctx.Advance(30min);
  RunCheck();
  EXPECT_EQ(broken.Requests().size(), 1u) << "the failed check was recorded";
}

// Running the served version is silent, yet the request is still made.
TEST_F(Background, UpToDateIsSilent) {
  auto r = RunCheck("0.10.2", "5");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(server.Requests().size(), 1u);
}

// A plain file sits where the cache folder would be, so the stamp cannot be written, but the check
// and its notice still happen.
TEST_F(Background, UnwritableCacheStillChecks) {
  ctx.env["XDG_CACHE_HOME"] = (home.Home() / "file").string();
  support::WriteFile(home.Home() / "file", "not a folder", 0644);
  auto r = RunCheck();
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_NE(r.err.find("A new vel CLI release is available"), std::string::npos);
}

// The stamp in %LOCALAPPDATA%\vel of a profile folder outside ASCII.
TEST(BackgroundOutsideASCII, StampsTheStateFile) {
  FakeServer server;
  // Two answers in all, one per home, because the second check in each home must be stopped by the
  // first one's stamp.
  for (int i = 0; i < 2; ++i) server.Script("GET", "/vel-cli-version.json", 200, R"({"version":"0.10.2","build":5})");
  for (const char* user : {"Jürgen", "日本"}) {
    TempHome home(user);
    InProcess ctx(home.Env());
    ctx.env["VEL_CLI_VERSION_URL"] = server.URL() + "/vel-cli-version.json";
    ctx.SetNow(timeutil::ParseRFC3339("2026-03-01T12:00:00Z").value());
    const auto asked = server.Requests().size();
    ctx.Run([&] { RunBackgroundCheck(ctx.Context(), *support::RealTransport(), "0.10.1", "72"); });
    ctx.Run([&] { RunBackgroundCheck(ctx.Context(), *support::RealTransport(), "0.10.1", "72"); });
    EXPECT_EQ(server.Requests().size() - asked, 1u) << user << ": the second check finds the stamp";
    const std::string stamp = support::ReadFile(home.CacheDir() / "vel" / "update-check.state");
    EXPECT_EQ(timeutil::ParseRFC3339(stamp).value(), ctx.Context().Now()) << user;
  }
}

}  // namespace
}  // namespace vel::cliupdate
