// `vel cli-update` and the background check, run through the binary against a
// fake release host on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cliupdate/cliupdate.h"
#include "core/buildinfo.h"
#include "download/download.h"
#include "encoding/encoding.h"
#include "support/support.h"
#include "timeutil/timeutil.h"

namespace vel {
namespace {

using namespace std::chrono_literals;
using support::EnvMap;
using support::FakeServer;
using support::RunResult;
using support::ShortBodyServer;
using support::TempDir;
using support::TempHome;

using support::kInfo;
using support::kOK;

// Builds the label the binary reports for itself from the compile-time version and build number,
// so expected messages match whichever build is under test.
std::string Running() { return cliupdate::CurrentVersion{buildinfo::kVersion, buildinfo::kBuild}.Label(); }

// Returns the names directly inside dir, sorted so the comparison with an expected vector does not
// depend on directory iteration order; the tests use it to prove an update leaves no temporary or
// backup file beside the binary.
std::vector<std::string> Listing(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each test gets a fresh temporary home and fake release host, and every run of the binary is
// pointed at both through its environment.
class CLIUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP only leaves this SetUp, so derived fixtures must check IsSkipped before doing
    // more work.
    if (support::VelBinary().empty()) GTEST_SKIP() << "VEL_BINARY is not set";
    // The manifests below are newer or older than a labelled running build.
    ASSERT_NE(Running().find('-'), std::string::npos) << "these tests expect a build number, got " << Running();
  }

  // Starts from the temporary home's environment, points the manifest URL at the fixture server,
  // then applies extra last, so a test can send the manifest request to another host or add
  // switches.
  EnvMap Env(const EnvMap& extra = {}) const {
    EnvMap env = home.Env();
    env["VEL_CLI_VERSION_URL"] = server.URL() + "/vel-cli-version.json";
    for (const auto& [k, v] : extra) env[k] = v;
    return env;
  }
  // Runs the configured binary with the temporary home and the merged environment; a key can be
  // overridden here but not removed.
  RunResult Vel(const std::vector<std::string>& args, const EnvMap& extra = {}) const {
    return support::RunVel(args, home, Env(extra));
  }
  // The path requests of the manifest so far.
  std::size_t ManifestRequests() const {
    // A true comparison adds 1 and a false one adds 0, so n counts only manifest fetches, not
    // downloads. BackgroundCheck uses this to tell the command's own request apart from the
    // background one.
    std::size_t n = 0;
    for (const auto& r : server.Requests()) n += r.path == "/vel-cli-version.json";
    return n;
  }

  // Both members are created fresh for each test, and the server stays up across every run the
  // test makes.
  TempHome home;
  FakeServer server;
};

// Each case gets its own host, so scripted replies and request counts do not carry over. The URL
// is passed with a space on each side, so the binary must trim it, and the extra positional
// arguments must be ignored.
TEST_F(CLIUpdate, CheckReportsEachManifest) {
  // A valid manifest followed by kManifestLimit spaces, so the body exceeds the limit by the
  // length of the JSON text in front of the padding.
  const std::string big = R"({"version":"999.0.0"})" + std::string(cliupdate::kManifestLimit, ' ');
  // "older" (0.0.1, build 1) is below any labelled build. "same" matches on version_label even
  // though its version is 0.0.1. "newer" shows the label made from version and build, 999.0.0-1.
  // "version_label" shows a published label is preferred over the 999.0.0-5 that version and build
  // would give.
  struct Case {
    std::string name;
    int status;
    std::string body;
    int exit;
    std::string err;  // exact for status 0, the "Error:" line otherwise
  } cases[] = {
      {"older", 200, R"({"version":"0.0.1","build":1})", 0, kOK + "vel CLI is up to date (" + Running() + ").\n"},
      {"same", 200, R"({"version":"0.0.1","version_label":")" + Running() + R"("})", 0,
       kOK + "vel CLI is up to date (" + Running() + ").\n"},
      {"newer", 200, R"({"version":"999.0.0","build":1,"updated_at":"2026-01-01T00:00:00Z"})", 0,
       kInfo + "Update available: 999.0.0-1 (current " + Running() + ")\n"},
      {"version_label", 200, R"({"version":"999.0.0","build":5,"version_label":"999.1.0-beta"})", 0,
       kInfo + "Update available: 999.1.0-beta (current " + Running() + ")\n"},
      {"missing version", 200, R"({"build":5})", 1, "Error: manifest missing version\n"},
      {"404", 404, "gone", 1, "Error: fetch manifest: HTTP 404\n"},
      {"oversized", 200, big, 1, "Error: read manifest: answer is larger than 1048576 bytes\n"},
  };
  // Every message goes to standard error, so out is always empty.
  for (const auto& c : cases) {
    FakeServer host;
    host.Script("GET", "/vel-cli-version.json", c.status, c.body);
    auto r = Vel({"cli-update", "check", "ignored", "args"},
                 {{"VEL_CLI_VERSION_URL", " " + host.URL() + "/vel-cli-version.json "}});
    EXPECT_EQ(r.status, c.exit) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    // Success is compared whole. A failure must start with its "Error:" line and also show the
    // usage text, which means it went through the command parser.
    if (c.exit == 0) {
      EXPECT_EQ(r.err, c.err) << c.name;
    } else {
      EXPECT_TRUE(r.err.starts_with(c.err)) << c.name << "\n" << r.err;
      EXPECT_NE(r.err.find("Usage:"), std::string::npos) << c.name << "\n" << r.err;
    }
    // Exactly one request per run, failures included, so a failed fetch is not retried.
    EXPECT_EQ(host.Requests().size(), 1u) << c.name;
  }
}

// A copy of the binary in a folder of its own, updated from the fake host.
class UpdateNow : public CLIUpdate {
 protected:
  // Copies the built binary to bin/bin/vel with mode 0755, so update-now replaces the copy and
  // never touches the binary the other tests run.
  void SetUp() override {
    CLIUpdate::SetUp();
    // The base SetUp may have skipped; without this return, the copy would be attempted with no
    // binary configured.
    if (IsSkipped()) return;
    original = support::ReadFile(support::VelBinary());
    support::WriteFile(Copy(), original, 0755);
  }
  std::filesystem::path Copy() const { return bin / "bin" / "vel"; }
  // Runs the copy by its own path, not through RunVel, so the file the update replaces is the one
  // that is running.
  RunResult RunCopy(const std::vector<std::string>& args, const EnvMap& extra = {}) const {
    return support::RunBinary(Copy().string(), args, Env(extra));
  }
  // Serves the payload below the release base and a manifest for it.
  std::string Publish(const std::string& payload, const std::string& sha256Member) {
    // The path is /releases/<label>/<platform file name>, and the label 999.0.0-1 matches the
    // manifest published below. value() assumes this platform has a release file name.
    release = "/releases/999.0.0-1/" + cliupdate::ReleaseFileName(cliupdate::PlatformKey()).value();
    // Handlers rather than scripts: each call replaces what an earlier one published.
    server.On("GET", release, [payload](const support::LoggedRequest&) {
      return support::Reply{200, payload, {{"Content-Type", "application/octet-stream"}}};
    });
    // sha256Member is spliced in before the closing brace, so an empty member yields a manifest
    // with no checksum at all.
    const std::string manifest = R"({"version":"999.0.0","build":1)" + sha256Member + "}";
    server.On("GET", "/vel-cli-version.json",
              [manifest](const support::LoggedRequest&) { return support::Reply{200, manifest, {}}; });
    // The full download address, which the binary is expected to repeat in its "Downloading"
    // notice.
    return server.URL() + release;
  }
  // Produces `,"sha256":{"<platform>":"<hex>"}`; the leading comma lets it follow the build
  // member. An empty hex publishes an empty checksum for this platform.
  std::string Sha256Member(const std::string& hex) const {
    return R"(,"sha256":{")" + cliupdate::PlatformKey() + R"(":")" + hex + R"("})";
  }
  // Counts fetches of the release path set by the last Publish, so a test can check whether the
  // binary actually downloaded.
  std::size_t DownloadRequests() const {
    std::size_t n = 0;
    for (const auto& r : server.Requests()) n += r.path == release;
    return n;
  }
  // Checks the state after a refused update: the folder still holds only vel, its bytes are the
  // original ones, and its mode is what ModeKept reports for 0755 on that file.
  void ExpectUntouched(const std::string& name) const {
    EXPECT_EQ(Listing(bin / "bin"), std::vector<std::string>{"vel"}) << name;
    EXPECT_TRUE(support::ReadFile(Copy()) == original) << name << ": the copy changed";
    EXPECT_EQ(support::FileMode(Copy()), support::ModeKept(Copy(), 0755)) << name;
  }

  // A temporary folder with its own bin directory, holding the copy the tests update.
  TempDir bin{"vel-update-"};
  // original is the built binary's bytes, used for comparisons and to restore the copy; release is
  // the path the last Publish served.
  std::string original, release;
  // A shell script that echoes its arguments. It is padded with a 70000-character comment line, so
  // it still runs but is big enough to report download progress on.
  const std::string payload = "#!/bin/sh\necho fresh release \"$@\"\n" + std::string(70000, '#') + "\n";
};

// The checksum is the payload's real SHA-256. The test checks the notice and success messages, the
// new bytes, the kept mode and that no leftovers remain, then runs the replaced file to prove it
// executes.
TEST_F(UpdateNow, ReplacesTheRunningCopy) {
  const std::string url = Publish(payload, Sha256Member(encoding::SHA256Hex(payload).value()));
  auto r = RunCopy({"cli-update", "update-now"}, {{"VEL_CLI_RELEASE_BASE_URL", server.URL() + "/releases/"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kInfo + "Downloading vel 999.0.0-1 from " + url + "...\n" + kOK + "Updated vel CLI to 999.0.0-1.\n");
  EXPECT_TRUE(support::ReadFile(Copy()) == payload);
  EXPECT_EQ(support::FileMode(Copy()), support::ModeKept(Copy(), 0755));
  EXPECT_EQ(Listing(bin / "bin"), std::vector<std::string>{"vel"});
  auto next = support::RunBinary(Copy().string(), {"ok"}, Env());
  // The new script echoes "fresh release" followed by its arguments, so "ok" shows it ran as the
  // installed program.
  EXPECT_EQ(next.out, "fresh release ok\n");
}

// With standard error on a terminal the download shows how far it is, in
// place, and clears that line before the next message.
TEST_F(UpdateNow, ShowsProgressOnATerminal) {
  // The base URL ends in a slash here; other tests pass it without one and expect the same
  // download address.
  const std::string url = Publish(payload, Sha256Member(encoding::SHA256Hex(payload).value()));
  // TERM and the release base are added on top of the usual environment for the script(1) run.
  EnvMap env = Env({{"VEL_CLI_RELEASE_BASE_URL", server.URL() + "/releases/"}, {"TERM", "dumb"}});
  // script(1) gives the command a terminal as all three standard streams and copies what it shows.
  auto r = support::RunBinary("/usr/bin/script",
                              {"-q", "-e", "-c", Copy().string() + " cli-update update-now", "/dev/null"}, env);
  // 127 is the shell's status for a command it cannot find. script(1) may also exist but refuse
  // with its own "script:" message, and either way the test is skipped.
  if (r.status == 127 || r.err.find("script:") != std::string::npos) GTEST_SKIP() << "no script(1): " << r.err;
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string shown = r.out;  // the terminal ends lines in "\r\n"
  const std::string notice = kInfo + "Downloading vel 999.0.0-1 from " + url + "...\r\n";
  ASSERT_TRUE(shown.starts_with(notice)) << shown;
  // The first progress line must start immediately after the notice, with a carriage return and no
  // newline.
  ASSERT_EQ(shown.find("\rDownloaded "), notice.size()) << shown;
  // One line or more of the total (drawn at most four times a second), then the last one cleared.
  const std::size_t last = shown.rfind("\rDownloaded ");
  // The length of the last progress line, counted from the character after its '\r' up to the next
  // '\r'.
  const std::size_t width = shown.find('\r', last + 1) - last - 1;
  // The total is printed in download::SizeText's format after " of ", somewhere after the notice.
  EXPECT_NE(shown.find(" of " + download::SizeText(payload.size()) + " (", notice.size()), std::string::npos) << shown;
  // The last progress line is overwritten by exactly width spaces and the cursor returned, so the
  // success message starts on a clean line.
  EXPECT_EQ(shown.substr(last + 1 + width),
            "\r" + std::string(width, ' ') + "\r" + kOK + "Updated vel CLI to 999.0.0-1.\r\n")
      << shown;
  EXPECT_TRUE(support::ReadFile(Copy()) == payload);
}

// The manifest is older than the running build, so the single request is the manifest and nothing
// is downloaded or replaced.
TEST_F(UpdateNow, UpToDateDownloadsNothing) {
  server.Script("GET", "/vel-cli-version.json", 200, R"({"version":"0.0.1","build":1})");
  auto r = RunCopy({"cli-update", "update-now"}, {{"VEL_CLI_RELEASE_BASE_URL", server.URL() + "/releases/"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kOK + "vel CLI is already up to date (" + Running() + ").\n");
  EXPECT_EQ(server.Requests().size(), 1u);
  ExpectUntouched("up to date");
}

// Both cases publish a well-formed 64-digit checksum that does not match: one is arbitrary, the
// other belongs to a different file. The file is still fetched once, then rejected.
TEST_F(UpdateNow, RefusesUnverifiedReleases) {
  const std::string wrong(64, 'a');
  // The expected address has a slash after /releases while the run passes the base without one, so
  // the binary must add the separator.
  const std::string url = server.URL() + "/releases/999.0.0-1/" +
                          cliupdate::ReleaseFileName(cliupdate::PlatformKey()).value();
  struct Case {
    std::string name, sha256Member, err;
    bool downloads;
  } cases[] = {
      {"wrong checksum", Sha256Member(wrong),
       "Error: checksum of " + url + " does not match the release manifest (expected " + wrong + ", got " +
           encoding::SHA256Hex(payload).value() + "); not installed\n",
       true},
      {"checksum of another file", Sha256Member(encoding::SHA256Hex(payload + "x").value()),
       "Error: checksum of " + url + " does not match the release manifest (expected " +
           encoding::SHA256Hex(payload + "x").value() + ", got " + encoding::SHA256Hex(payload).value() +
           "); not installed\n",
       true},
  };
  // Publish replaces the previous handlers each iteration, and counting from before isolates this
  // run's downloads.
  for (const auto& c : cases) {
    Publish(payload, c.sha256Member);
    const std::size_t before = DownloadRequests();
    auto r = RunCopy({"cli-update", "update-now"}, {{"VEL_CLI_RELEASE_BASE_URL", server.URL() + "/releases"}});
    EXPECT_EQ(r.status, 1) << c.name;
    // The message names both the expected and the computed checksum, and the usage text shows the
    // failure went through the parser.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_NE(r.err.find("Usage:"), std::string::npos) << c.name;
    EXPECT_EQ(DownloadRequests() - before, c.downloads ? 1u : 0u) << c.name;
    ExpectUntouched(c.name);
  }
}

// A release whose manifest publishes no checksum for this platform is
// installed from a secure address, and the download notice says so.
TEST_F(UpdateNow, InstallsWithoutAPublishedChecksum) {
  // Three manifests with no usable checksum for this platform: no sha256 member, an entry only for
  // another platform, and an empty string for this one. Each installs, and the notice says no
  // checksum was published.
  struct Case {
    std::string name, sha256Member;
  } cases[] = {
      {"no sha256 member", ""},
      {"checksum for another platform only", R"(,"sha256":{"plan9_amd64":")" + std::string(64, 'a') + R"("})"},
      {"empty checksum", Sha256Member("")},
  };
  for (const auto& c : cases) {
    // The previous case replaced the copy with the shell-script payload, which would only echo its
    // arguments; restoring it makes each case run the real binary.
    support::WriteFile(Copy(), original, 0755);
    const std::string url = Publish(payload, c.sha256Member);
    auto r = RunCopy({"cli-update", "update-now"}, {{"VEL_CLI_RELEASE_BASE_URL", server.URL() + "/releases"}});
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
    EXPECT_EQ(r.err, kInfo + "Downloading vel 999.0.0-1 from " + url + " (no checksum published)...\n" + kOK +
                         "Updated vel CLI to 999.0.0-1.\n")
        << c.name;
    EXPECT_TRUE(support::ReadFile(Copy()) == payload) << c.name;
    EXPECT_EQ(Listing(bin / "bin"), std::vector<std::string>{"vel"}) << c.name;
  }
}

// The manifest's own download address ends in /latest/vel, yet the expected notice names
// /999.0.0-1/vel, so the binary puts the release label where latest was. No release base is set
// here.
TEST_F(UpdateNow, RefusesDownloadCutShort) {
  // The checksum matches what arrives, so only the length check stands between it and the install.
  const std::string sent = payload.substr(0, 1000);
  // Serves only the first 1000 bytes while promising the full payload size.
  ShortBodyServer host(sent, payload.size());
  server.Script("GET", "/vel-cli-version.json", 200,
                R"({"version":"999.0.0","build":1,"downloads":{")" + cliupdate::PlatformKey() + R"(":")" + host.URL() +
                    R"(/latest/vel"})" + Sha256Member(encoding::SHA256Hex(sent).value()) + "}");
  auto r = RunCopy({"cli-update", "update-now"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find(kInfo + "Downloading vel 999.0.0-1 from " + host.URL() + "/999.0.0-1/vel...\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Error: download update: "), std::string::npos) << r.err;
  // The download is attempted once and not retried after the short body.
  EXPECT_EQ(host.Served(), 1);
  ExpectUntouched("cut short");
}

// 130 and 143 are 128 plus SIGINT and SIGTERM. The stall leaves the download waiting on the
// network when the signal arrives.
TEST_F(UpdateNow, InterruptDuringAStalledDownloadLeavesNothing) {
  struct Case {
    int signal, status;
    std::string word;
  };
  const Case cases[] = {{SIGINT, 130, "interrupted"}, {SIGTERM, 143, "terminated"}};
  for (const auto& c : cases) {
    // Sends the first 20000 bytes of a longer promised body, then keeps the connection open
    // without sending more.
    ShortBodyServer host(payload.substr(0, 20000), payload.size(), /*stall=*/true);
    server.On("GET", "/vel-cli-version.json", [&](const support::LoggedRequest&) {
      return support::Reply{200, R"({"version":"999.0.0","build":1,"downloads":{")" + cliupdate::PlatformKey() +
                                     R"(":")" + host.URL() + R"(/vel"})" + Sha256Member(std::string(64, 'a')) + "}",
                            {}};
    });
    // The child runs in the background so the test can signal it in the middle of the download.
    support::Child child(Copy().string(), {"cli-update", "update-now"}, Env());
    ASSERT_TRUE(child.Started()) << child.StartError();
    // Polls for up to 600 × 50 ms, 30 s in all, until the download request reaches the host.
    for (int i = 0; i < 600 && host.Served() == 0; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(host.Served(), 1) << c.word;
    std::this_thread::sleep_for(300ms);  // the bytes sent are taken in; then nothing more comes
    ::kill(child.Pid(), c.signal);
    // Sends no input and allows 30 s, so a child that ignores the signal fails the test instead of
    // hanging it.
    auto r = child.Finish("", 30s);
    EXPECT_EQ(r.status, c.status) << c.word << ": " << r.err;
    EXPECT_NE(r.err.find("download update: " + c.word), std::string::npos) << r.err;
    // An interruption is reported without the usage text, unlike a failure returned through the
    // parser.
    EXPECT_EQ(r.err.find("Usage:"), std::string::npos) << r.err;
    // The interrupted download must leave no partial file beside the copy.
    ExpectUntouched(c.word);
  }
}

// Covers a redirect of the manifest, of a download with a checksum and of one without, each to a
// plain http address on another host.
TEST_F(UpdateNow, RedirectsToPlainHttpElsewhereAreRefused) {
  // "Another host" resolves nowhere; the logging proxy shows anything sent there.
  FakeServer proxy;
  const std::string foreign = "http://other-host.example.test/vel";
  struct Case {
    std::string name, manifestPath;
    std::string error;
  };
  const Case cases[] = {
      {"manifest", "/moved-manifest.json",
       "Error: fetch manifest: Get \"" + foreign + "\": refusing to fetch \"" + foreign + "\": only https"},
      {"download", "/vel-cli-version.json",
       "Error: download update: Get \"" + foreign + "\": refusing to fetch \"" + foreign + "\": only https"},
      {"download without a published checksum", "/unverified.json",
       "Error: download update: Get \"" + foreign + "\": refusing to fetch \"" + foreign + "\": only https"},
  };
  // The manifest address answers with a 302 to the foreign plain http address.
  server.Script("GET", "/moved-manifest.json", 302, "", {{"Location", foreign}});
  server.Script("GET", "/vel-cli-version.json", 200,
                R"({"version":"999.0.0","build":1,"downloads":{")" + cliupdate::PlatformKey() + R"(":")" + server.URL() +
                    R"(/moved/vel"})" + Sha256Member(std::string(64, 'a')) + "}");
  server.Script("GET", "/unverified.json", 200,
                R"({"version":"999.0.0","build":1,"downloads":{")" + cliupdate::PlatformKey() + R"(":")" + server.URL() +
                    R"(/moved/vel"}})");
  // Both downloads, with and without a published checksum, are redirected.
  server.Script("GET", "/moved/vel", 302, "", {{"Location", foreign}});
  server.Script("GET", "/moved/vel", 302, "", {{"Location", foreign}});
  for (const auto& c : cases) {
    // Both spellings of the proxy variable point at the logging proxy, so any attempt to follow
    // the redirect would show up there.
    auto r = RunCopy({"cli-update", "update-now"}, {{"VEL_CLI_VERSION_URL", server.URL() + c.manifestPath},
                                                    {"HTTP_PROXY", proxy.URL()},
                                                    {"http_proxy", proxy.URL()}});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.name << ": " << r.err;
    ExpectUntouched(c.name);
  }
  // Nothing was sent toward the foreign host in any case.
  EXPECT_TRUE(proxy.Requests().empty());
}

// The loop runs once with a published checksum and once with an empty one.
TEST_F(UpdateNow, RefusesPlainHTTPDownloadAddress) {
  for (const std::string& checksum : {Sha256Member(std::string(64, 'a')), std::string()}) {
    // The manifest gives a plain http download address on a host other than loopback.
    const std::string manifest = R"({"version":"999.0.0","build":1,"downloads":{")" + cliupdate::PlatformKey() +
                                 R"(":"http://10.255.255.1/vel"})" + checksum + "}";
    server.On("GET", "/vel-cli-version.json",
              [manifest](const support::LoggedRequest&) { return support::Reply{200, manifest, {}}; });
    auto r = RunCopy({"cli-update", "update-now"});
    EXPECT_EQ(r.status, 1) << checksum;
    EXPECT_NE(r.err.find("Error: download update: refusing to fetch \"http://10.255.255.1/vel\": only https, or "
                         "http to a loopback host, is allowed\n"),
              std::string::npos)
        << r.err;
    // The address is refused before the download notice is printed.
    EXPECT_EQ(r.err.find("Downloading"), std::string::npos) << r.err;
    // With an empty checksum the name is just "plain http".
    ExpectUntouched("plain http" + checksum);
  }
}

// The background check started by the pre-run hook. The command's own manifest
// request is held back long enough for the background one to arrive too.
class BackgroundCheck : public CLIUpdate {
 protected:
  // Every manifest request waits 700 ms and then reports an older release, so "up to date" is the
  // only outcome.
  void SetUp() override {
    CLIUpdate::SetUp();
    server.On("GET", "/vel-cli-version.json", [](const support::LoggedRequest&) {
      std::this_thread::sleep_for(700ms);
      return support::Reply{200, R"({"version":"0.0.1","build":1})", {}};
    });
  }
  // The stamp file under the temporary home's cache directory; the background check writes it and
  // reads it to decide whether to run.
  std::filesystem::path State() const { return home.CacheDir() / "vel" / "update-check.state"; }
};

// Only the exact value "1" turns the background check off. "true", a blank-padded " 1", "0", an
// empty value and an unset variable all leave it on.
TEST_F(BackgroundCheck, OnlyExactlyOneSwitchesItOff) {
  struct Case {
    std::string name;
    std::optional<std::string> value;
    bool runs;
  } cases[] = {
      {"1", "1", false}, {"true", "true", true}, {"blank-padded 1", " 1", true},
      {"0", "0", true},  {"empty", "", true},     {"unset", std::nullopt, true},
  };
  for (const auto& c : cases) {
    // Removes the previous case's stamp; a recent stamp would otherwise skip the background check.
    std::filesystem::remove(State());
    EnvMap env = Env();
    if (c.value) {
      env["VEL_CLI_DISABLE_AUTO_UPDATE"] = *c.value;
    } else {
      env.erase("VEL_CLI_DISABLE_AUTO_UPDATE");
    }
    const std::size_t before = ManifestRequests();
    // Uses RunBinary with the prepared env because Vel merges extras into Env() and could not
    // remove the variable for the "unset" case.
    auto r = support::RunBinary(support::VelBinary(), {"cli-update", "check"}, env);
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    // The command's own check makes one request and the background check a second, so the count is
    // 2 when it runs and 1 when it is off.
    EXPECT_EQ(ManifestRequests() - before, c.runs ? 2u : 1u) << c.name;
    EXPECT_EQ(std::filesystem::exists(State()), c.runs) << c.name;
    if (c.runs) {
      // The stamp is written only when the background check ran, with the mode ModeKept gives for
      // 0644.
      EXPECT_EQ(support::FileMode(State()), support::ModeKept(State(), 0644)) << c.name;
    }
  }
}

// A stamp one minute old suppresses the background request. A two-hour-old stamp does not, and
// text that is not a time is treated as stale too.
TEST_F(BackgroundCheck, RecentStampSkipsAndOldStampAsks) {
  const auto now = std::chrono::system_clock::now();
  struct Case {
    std::string name, stamp;
    std::size_t requests;
  } cases[] = {
      {"a minute ago", timeutil::FormatRFC3339Local(now - 1min), 1},
      {"two hours ago", timeutil::FormatRFC3339Local(now - 2h), 2},
      {"not a time stamp", "soon", 2},
  };
  for (const auto& c : cases) {
    support::WriteFile(State(), c.stamp, 0644);
    const std::size_t before = ManifestRequests();
    // "no" is not "1", so the variable leaves the background check on.
    auto r = Vel({"cli-update", "check"}, {{"VEL_CLI_DISABLE_AUTO_UPDATE", "no"}});
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(ManifestRequests() - before, c.requests) << c.name;
  }
}

// The socket listens but never accepts, so connections wait unanswered. The command must still end
// in under 5 s, print its help and leave standard error empty.
TEST_F(BackgroundCheck, NeverDelaysTheEnd) {
  // A release host that takes connections and never answers.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Value-initialised, so sin_port is 0 and bind lets the kernel choose a free port.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // getsockname has filled in the chosen port, which is converted from network byte order for the
  // URL.
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/vel-cli-version.json";

  const auto start = std::chrono::steady_clock::now();
  auto r = Vel({"help"}, {{"VEL_CLI_DISABLE_AUTO_UPDATE", "0"}, {"VEL_CLI_VERSION_URL", url}});
  const auto took = std::chrono::steady_clock::now() - start;
  ::close(fd);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_LT(took, 5s);
  EXPECT_NE(r.out.find("Usage:"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace vel
