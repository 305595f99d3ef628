/*
 * Tests the tooling that finds or installs the sops binary. It covers the managed folder on each
 * system; the plan text, asset name, release address and expected digest of an install; the yes/no
 * prompt; how an existing binary is found; and the download-and-install path. Most tests build a
 * Host with HostOver from an environment map, a fake file system and an OS name, so one machine
 * can act as Windows, Linux or macOS. The Installer fixture instead works on the real file system
 * in a temporary home, against a fake release server. It runs the code under test through
 * InProcess to feed its input and capture its err text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/fileview.h"
#include "core/format.h"
#include "encoding/encoding.h"
#include "executil/host.h"
#include "platform/platform.h"
#include "support/support.h"
#include "tools/tools.h"
#include "tools/internal.h"

namespace vel::tools {
namespace {

namespace fs = std::filesystem;
using support::EnvMap;
using support::FakeFiles;
using support::HostOver;

// Expected prefixes of the info, warning and success lines in the captured err text.
const std::string kInfo = "\u2139\uFE0F ";
const std::string kWarn = "\u26A0\uFE0F ";
const std::string kOK = "\u2705 ";

TEST(ManagedDir, EachSystem) {
  struct Case {
    const char* name;
    const char* os;
    EnvMap env;
    std::string want;  // starts with "error: " for a failure
  };
  // On Windows, LOCALAPPDATA wins over the profile; without it, AppData\Local is appended to the
  // profile. On Linux, XDG_DATA_HOME counts only when it is absolute; otherwise HOME/.local/share
  // is used.
  const Case cases[] = {
      {"LOCALAPPDATA", "win32", {{"LOCALAPPDATA", "C:\\Users\\dev\\AppData\\Local"}, {"USERPROFILE", "C:\\u"}},
       "C:\\Users\\dev\\AppData\\Local\\vel\\tools"},
      {"the profile without LOCALAPPDATA", "win32", {{"USERPROFILE", "C:\\Users\\dev"}},
       "C:\\Users\\dev\\AppData\\Local\\vel\\tools"},
      {"no home on Windows", "win32", {}, "error: %userprofile% is not defined"},
      {"XDG_DATA_HOME", "linux", {{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/dev"}}, "/data/vel/tools"},
      {"a relative XDG_DATA_HOME is ignored", "linux", {{"XDG_DATA_HOME", "data"}, {"HOME", "/home/dev"}},
       "/home/dev/.local/share/vel/tools"},
      {"no home on Linux", "linux", {}, "error: neither $XDG_DATA_HOME nor $HOME are defined"},
      {"macOS", "darwin", {{"HOME", "/Users/dev"}}, "/Users/dev/Library/Application Support/vel/tools"},
  };
  support::RunnerStub stub;
  for (const auto& c : cases) {
    FakeFiles files(std::string(c.os) == "win32" ? core::PathStyle::Windows : core::PathStyle::Unix);
    auto h = HostOver(core::ProcessContext(), c.env, files, c.os, stub);
    auto got = ManagedDir(h);
    // Folds success and failure into one string, so each case compares against a single expected
    // text.
    std::string text = got ? *got : "error: " + got.error().Message();
    EXPECT_EQ(text, c.want) << c.name;
  }
}

TEST(InstallPlan, TextsAssetsAndAddresses) {
  support::RunnerStub stub;
  FakeFiles win, unix(core::PathStyle::Unix);
  auto w = HostOver(core::ProcessContext(), {{"LOCALAPPDATA", "C:\\L"}}, win, "win32", stub);
  // The Windows plan names %LOCALAPPDATA% as written, not its value C:\L.
  EXPECT_EQ(installPlanDescription(w), "download sops 3.9.4 for Windows into %LOCALAPPDATA%\\vel\\tools");
  EXPECT_EQ(sopsAssetName(w, "3.9.4"), "sops-v3.9.4.exe");
  EXPECT_EQ(sopsReleaseURL(w, "3.9.4"), "https://github.com/getsops/sops/releases/download/v3.9.4/sops-v3.9.4.exe");
  EXPECT_EQ(expectedSopsDigest(w, "sops-v3.9.4.exe").value_or(""),
            "bee270926fc55b5b89ed9ce87fb2569a36c74e99d63e6392090b3d0f0c2775eb");
  EXPECT_EQ(ManagedSopsPath(w).value_or(""), "C:\\L\\vel\\tools\\sops.exe");

  auto l = HostOver(core::ProcessContext(),
                    {{"HOME", "/home/dev"}, {"VEL_SOPS_RELEASE_BASE_URL", " http://127.0.0.1:9/rel/ "}}, unix, "linux",
                    stub);
  EXPECT_EQ(installPlanDescription(l), "download sops 3.9.4 for Linux into /home/dev/.local/share/vel/tools");
  // The base address is trimmed of surrounding spaces and of its trailing slash before v3.9.4/ and
  // the asset name are appended.
  EXPECT_EQ(sopsReleaseURL(l, "3.9.4"), "http://127.0.0.1:9/rel/v3.9.4/" + sopsAssetName(l, "3.9.4"));
  EXPECT_EQ(ManagedSopsPath(l).value_or(""), "/home/dev/.local/share/vel/tools/sops");

  struct Digest {
    std::string given, asset, want;
  };
  // An empty VEL_SOPS_SHA256 falls back to a digest pinned for the asset name. A given value is
  // trimmed and lowercased, so 64 'A' gives 64 'a'. Anything other than 64 hex characters is an
  // error, and an asset without a pinned digest needs the variable. Every host here is Linux, so
  // the asset name alone selects the pinned digest.
  const Digest digests[] = {
      {"", "sops-v3.9.4.linux.amd64", "5488e32bc471de7982ad895dd054bbab3ab91c417a118426134551e9626e4e85"},
      {" " + std::string(64, 'A') + " ", "sops-v3.9.4.linux.amd64", std::string(64, 'a')},
      {"abc", "sops-v3.9.4.exe", "error: VEL_SOPS_SHA256 is not a SHA-256 digest (64 hexadecimal characters)"},
      {"", "sops-v3.9.4.darwin.arm64",
       "error: no published SHA-256 digest is known for sops-v3.9.4.darwin.arm64; set VEL_SOPS_SHA256 to the one "
       "the SOPS project publishes"},
  };
  for (const auto& d : digests) {
    auto h = HostOver(core::ProcessContext(), {{"VEL_SOPS_SHA256", d.given}}, unix, "linux", stub);
    auto got = expectedSopsDigest(h, d.asset);
    EXPECT_EQ(got ? *got : "error: " + got.error().Message(), d.want) << d.given << " " << d.asset;
  }
}

TEST(PromptYesNo, Answers) {
  struct Case {
    std::string input;
    bool yes;
  };
  // Answers are trimmed and compared without case; y, yes, j and ja mean yes. Anything else, an
  // empty line or end of input means no. Only the first line is read, so "\ny\n" is no.
  const Case cases[] = {
      {"y\n", true},     {"Yes\n", true}, {"  J \n", true}, {"ja\n", true}, {"yes", true},  // no newline at the end
      {"n\n", false},    {"no\n", false}, {"\n", false},    {"", false},    {"jein\n", false},
      {"y es\n", false}, {"\ny\n", false},  // only the first line counts
  };
  for (const auto& c : cases) {
    std::ostringstream w;
    std::istringstream r(c.input);
    auto got = PromptYesNo(w, r, "Install sops now?");
    ASSERT_TRUE(got) << c.input;
    EXPECT_EQ(*got, c.yes) << c.input;
    EXPECT_EQ(w.str(), "Install sops now? [y/N]: ");
  }
  // A stream in a bad state gives an error result rather than an answer.
  std::ostringstream w;
  std::istringstream broken("y\n");
  broken.setstate(std::ios::badbit);
  EXPECT_FALSE(PromptYesNo(w, broken, "q"));
}

TEST(ResolveSopsPath, PathThenManagedFile) {
  struct Case {
    const char* name;
    std::vector<std::string> files, dirs;
    std::string want;
  };
  const std::string managed = "C:\\L\\vel\\tools\\sops.exe";
  // PATH is searched first, with PATHEXT adding .EXE. The managed file is used only if PATH has no
  // match, and a directory at the managed path does not count as a file.
  const Case cases[] = {
      {"on PATH and managed: PATH wins", {"C:\\bin\\sops.exe", managed}, {}, "C:\\bin\\sops.exe"},
      {"managed only", {managed}, {}, managed},
      {"a managed folder does not count", {}, {managed}, "error: sops not found"},
      {"neither", {}, {}, "error: sops not found"},
  };
  support::RunnerStub stub;
  for (const auto& c : cases) {
    FakeFiles files;
    // C:\bin exists in every case so the PATH entry names a real folder; only the listed files and
    // folders differ between cases.
    files.Dir("C:\\bin");
    for (const auto& f : c.files) files.File(f);
    for (const auto& d : c.dirs) files.Dir(d);
    auto h = HostOver(core::ProcessContext(), {{"LOCALAPPDATA", "C:\\L"}, {"PATH", "C:\\bin"}, {"PATHEXT", ".EXE"}},
                      files, "win32", stub);
    auto got = ResolveSopsPath(h);
    EXPECT_EQ(got ? *got : "error: " + got.error().Message(), c.want) << c.name;
  }
}

// A user of the running system whose managed folder is in a temporary home
// (XDG_DATA_HOME or LOCALAPPDATA), with a release host on loopback serving
// `body` for the pinned asset.
class Installer : public ::testing::Test {
 protected:
  // Rebuilds the environment on each call and writes it to both env and ip.env, so the host and
  // the in-process run see the same variables. Entries in extra are applied last and override the
  // defaults. terminal is what the host reports when asked whether stdin is interactive.
  executil::Host MakeHost(const EnvMap& extra = {}, bool terminal = false) {
    // PATH holds only home/bin, which no test fills, so sops can be found only in the managed
    // folder.
    env = {{"PATH", (home / "bin").string()}, {"VEL_SOPS_RELEASE_BASE_URL", server.URL() + "/rel"}};
    if (platform::IsWindows()) {
      env["USERPROFILE"] = home.Str();
      env["LOCALAPPDATA"] = (home / "data").string();
      env["PATHEXT"] = ".COM;.EXE;.BAT;.CMD";
    } else {
      env["HOME"] = home.Str();
      env["XDG_DATA_HOME"] = (home / "data").string();
    }
    for (const auto& [k, v] : extra) env[k] = v;
    ip.env = env;
    auto h = HostOver(ip.Context(), env, core::RealFiles(), platform::IsWindows() ? "win32" : "linux", stub);
    h.SetStdinInteractive([terminal] { return terminal; });
    return h;
  }
  std::string AssetPath(const executil::Host& h) const { return "/rel/v3.9.4/" + sopsAssetName(h, "3.9.4"); }
  fs::path Dir() const { return home / "data" / "vel" / "tools"; }
  // The managed folder lies under home/data on both systems, because MakeHost points LOCALAPPDATA
  // or XDG_DATA_HOME there.
  fs::path Target() const { return Dir() / (platform::IsWindows() ? "sops.exe" : "sops"); }
  std::string Plan() const {
    return platform::IsWindows() ? "download sops 3.9.4 for Windows into %LOCALAPPDATA%\\vel\\tools"
                                 : "download sops 3.9.4 for Linux into " + Dir().string();
  }
  // Counts every request the fake server has logged, not only requests for the asset.
  std::size_t AssetRequests() const { return server.Requests().size(); }

  support::TempDir home;
  support::FakeServer server;
  support::InProcess ip;
  // stub is built from ip's context, so ip must stay declared before it; members are initialized
  // in declaration order.
  support::RunnerStub stub{ip.Context()};
  EnvMap env;
};

TEST_F(Installer, DownloadFailuresInstallNothing) {
  const std::string body = "#!/bin/sh\necho sops 3.9.4\n";
  const std::string good = encoding::SHA256Hex(body).value();
  struct Case {
    const char* name;
    int status;
    std::string digest;
    std::string err;  // the error's text with the address as %s
  };
  const Case cases[] = {
      {"not found", 404, good, "download %s: HTTP 404"},
      {"wrong digest", 200, std::string(64, '0'),
       "download %s: SHA-256 digest does not match (expected " + std::string(64, '0') + ", got " + good +
           "); not installed"},
  };
  for (const auto& c : cases) {
    auto h = MakeHost({{"VEL_SOPS_SHA256", c.digest}});
    // The handler refers to c by reference, which holds because the install runs within the same
    // iteration.
    server.On("GET", AssetPath(h), [&](const support::LoggedRequest&) {
      return support::Reply{c.status, body, {{"Content-Type", "application/octet-stream"}}};
    });
    Result<void> r;
    auto run = ip.Run([&] { r = InstallSops(h); });
    const std::string url = sopsReleaseURL(h, "3.9.4");
    ASSERT_FALSE(r) << c.name;
    // Sprintf puts the asset's address in place of %s.
    EXPECT_EQ(r.error().Message(), Sprintf(c.err, url)) << c.name;
    EXPECT_EQ(run.err, kInfo + "Downloading " + url + "\n") << c.name;
    // The managed folder is created before the download and is left behind empty: after a failed
    // install, neither the target nor its .download file remains.
    EXPECT_TRUE(fs::is_directory(Dir())) << c.name;
    EXPECT_TRUE(fs::is_empty(Dir())) << c.name << ": neither sops nor sops.download is left";
  }
}

TEST_F(Installer, CutShortInstallsNothing) {
  const std::string body = "partial";
  support::ShortBodyServer host(body, 4096);
  // The digest is that of the partial body, so the failure cannot come from a digest mismatch.
  auto h = MakeHost({{"VEL_SOPS_RELEASE_BASE_URL", host.URL()}, {"VEL_SOPS_SHA256", encoding::SHA256Hex(body).value()}});
  Result<void> r;
  ip.Run([&] { r = InstallSops(h); });
  ASSERT_FALSE(r);
  // Only part of the message is fixed: it must name the download address under the short server's
  // URL.
  EXPECT_NE(r.error().Message().find("download " + host.URL() + "/v3.9.4/"), std::string::npos) << r.error().Message();
  EXPECT_TRUE(fs::is_empty(Dir()));
}

TEST_F(Installer, CorrectDigestInstallsExecutable) {
  const std::string body = "#!/bin/sh\necho sops 3.9.4\n";
  auto h = MakeHost({{"VEL_SOPS_SHA256", encoding::SHA256Hex(body).value()}});
  server.Script("GET", AssetPath(h), 200, body, {{"Content-Type", "application/octet-stream"}});
  // An older copy is replaced.
  fs::create_directories(Dir());
  { std::ofstream(Target()) << "old"; }
  Result<void> r;
  auto run = ip.Run([&] { r = InstallSops(h); });
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(support::ReadFile(Target()), body);
  // ModeKept gives the mode that 0755 is expected to read as on the running system, for both the
  // binary and its folder.
  EXPECT_EQ(support::FileMode(Target()), support::ModeKept(Target(), 0755));
  EXPECT_EQ(support::FileMode(Dir()), support::ModeKept(Dir(), 0755));
  EXPECT_FALSE(fs::exists(Target().string() + ".download"));
  const std::string url = sopsReleaseURL(h, "3.9.4");
  // The run reports the download and the install path. Because the managed folder is not on PATH,
  // it also warns to add it.
  EXPECT_EQ(run.err, kInfo + "Downloading " + url + "\n" + kInfo + "Installed sops to " + Target().string() + "\n" +
                         kWarn + "Add " + Dir().string() +
                         " to your PATH or restart the terminal so `sops` is found globally.\n");
  // The binary is now found in the managed folder, since PATH holds only home/bin.
  EXPECT_EQ(ResolveSopsPath(h).value_or(""), Target().string());
}

TEST_F(Installer, ManagedFolderInTheWayFailsAtTheMove) {
  const std::string body = "sops";
  auto h = MakeHost({{"VEL_SOPS_SHA256", encoding::SHA256Hex(body).value()}});
  server.Script("GET", AssetPath(h), 200, body, {{"Content-Type", "application/octet-stream"}});
  // A non-empty directory at the target path makes the final rename fail, after the download and
  // the digest check have passed.
  fs::create_directories(Target() / "inside");
  Result<void> r;
  ip.Run([&] { r = InstallSops(h); });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("rename " + Target().string() + ".download " + Target().string()))
      << r.error().Message();
  // The .download file is removed, and the directory and its contents are left as they were.
  EXPECT_FALSE(fs::exists(Target().string() + ".download"));
  EXPECT_TRUE(fs::is_directory(Target() / "inside"));
}

TEST_F(Installer, PlainHttpToAnotherHostIsRefused) {
  auto h = MakeHost({{"VEL_SOPS_RELEASE_BASE_URL", "http://other-host.example.test/rel"}});
  Result<void> r;
  ip.Run([&] { r = InstallSops(h); });
  ASSERT_FALSE(r);
  // The refusal quotes the full asset address built from the plain-http base.
  EXPECT_EQ(r.error().Message(), "refusing to download sops over plain http from "
                                 "\"http://other-host.example.test/rel/v3.9.4/" +
                                     sopsAssetName(h, "3.9.4") + "\"");
}

// The download's proxy is the host's, whatever the run's context holds.
TEST_F(Installer, DownloadGoesThroughTheHostsProxy) {
  // The proxy answers every connection with 403, so the download fails right after the CONNECT and
  // nothing is installed.
  support::RawServer proxy([](support::RawConnection& c) { c.Send("HTTP/1.1 403 Forbidden\r\n\r\n"); });
  auto h = MakeHost({{"VEL_SOPS_RELEASE_BASE_URL", "https://other-host.example.test/rel"},
                     {"VEL_SOPS_SHA256", std::string(64, '0')},
                     {"HTTPS_PROXY", proxy.URL("")}});
  // Removing HTTPS_PROXY from the run's environment leaves it only in the host's, so a CONNECT
  // reaching the proxy shows which environment the download uses.
  ip.env.erase("HTTPS_PROXY");
  Result<void> r;
  ip.Run([&] { r = InstallSops(h); });
  EXPECT_FALSE(r);
  // An https download through a proxy starts with a CONNECT to the host on port 443.
  EXPECT_TRUE(proxy.Head().starts_with("CONNECT other-host.example.test:443 ")) << proxy.Head();
  EXPECT_TRUE(fs::is_empty(Dir()));
}

TEST_F(Installer, EnsureSopsAsksOnlyOnATerminal) {
  const std::string body = "sops";
  struct Case {
    const char* name;
    bool terminal;
    std::string typed;
    std::string err;  // empty: installed
    std::string prompt;
  };
  const std::string plan = Plan();
  // The cases run in order, and only the last one installs. The earlier cases check that no target
  // exists, and the check after the loop relies on that install, so "agreed" must stay last.
  const Case cases[] = {
      {"no terminal", false, "y\n",
       "tool 'sops' is required but not installed (" + plan + "); run in a terminal: vel tools ensure-sops", ""},
      {"declined", true, "n\n", "sops is required; installation declined",
       kWarn + "Tool 'sops' is required for GitOps secrets but was not found.\n" + kInfo + "Install method: " + plan +
           "\nInstall sops now? [y/N]: "},
      {"agreed", true, "ja\n", "",
       kWarn + "Tool 'sops' is required for GitOps secrets but was not found.\n" + kInfo + "Install method: " + plan +
           "\nInstall sops now? [y/N]: " + kInfo + "Downloading "},
  };
  for (const auto& c : cases) {
    auto h = MakeHost({{"VEL_SOPS_SHA256", encoding::SHA256Hex(body).value()}}, c.terminal);
    // The asset is served only when an install is expected; the other cases check that the request
    // count does not change.
    if (c.err.empty()) server.Script("GET", AssetPath(h), 200, body, {{"Content-Type", "application/octet-stream"}});
    const std::size_t before = AssetRequests();
    // ip.input is what the run reads when it prompts.
    ip.input = c.typed;
    Result<void> r;
    auto run = ip.Run([&] { r = EnsureSops(h); });
    if (c.err.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
      // Only the start and end of the output are fixed, since the middle carries the download
      // address and the install path.
      EXPECT_TRUE(run.err.starts_with(c.prompt)) << c.name << ": " << run.err;
      EXPECT_TRUE(run.err.ends_with(kOK + "sops is ready.\n")) << c.name << ": " << run.err;
      EXPECT_TRUE(fs::is_regular_file(Target())) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().Message(), c.err) << c.name;
      EXPECT_EQ(run.err, c.prompt) << c.name;
      EXPECT_EQ(AssetRequests(), before) << c.name << ": nothing downloaded";
      EXPECT_FALSE(fs::exists(Target())) << c.name;
    }
  }
  // Found now: nothing is asked, nothing downloaded.
  auto h = MakeHost({}, true);
  // sops now sits in the managed folder from the "agreed" case, so with a terminal present neither
  // call prints or requests anything.
  const std::size_t before = AssetRequests();
  auto run = ip.Run([&] { EXPECT_TRUE(EnsureSops(h)); EXPECT_TRUE(InstallSopsIfMissing(h)); });
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(AssetRequests(), before);
}

}  // namespace
}  // namespace vel::tools
