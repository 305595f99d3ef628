// The README tried as a new user would: its commands, taken from the README
// itself, run as written by bash on a new home (nothing in it, no XDG
// variables) against a fake backend, so the README cannot drift from what the
// tool does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"

namespace vel::e2e {
namespace {

namespace fs = std::filesystem;

std::string ReadmeText() {
  std::ifstream in(support::TestsDir().parent_path() / "README.md", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines of the section under the heading "## <title>", up to the next "## ".
std::vector<std::string> Section(const std::string& readme, const std::string& title) {
  std::vector<std::string> lines;
  std::istringstream in(readme);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("## ")) {
      if (inside) break;
      inside = line == "## " + title;
      continue;
    }
    if (inside) lines.push_back(line);
  }
  return lines;
}

// The commands of the section's ```sh blocks, one a line.
std::vector<std::string> Commands(const std::vector<std::string>& section) {
  std::vector<std::string> out;
  bool block = false;
  for (const auto& line : section) {
    if (line.starts_with("```")) {
      block = !block && line == "```sh";
      continue;
    }
    if (block && !line.empty() && !line.starts_with("#")) out.push_back(line);
  }
  return out;
}

std::string Replaced(std::string text, const std::map<std::string, std::string>& with) {
  for (const auto& [from, to] : with) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

constexpr const char* kReadmeUser = R"({"id":"u1","username":"ann","email":"ann@example.com","name":"Ann Lee"})";

TEST(Readme, GettingStartedAndFirstCommandsAsWritten) {
  if (support::VelBinary().empty()) GTEST_SKIP() << "VEL_BINARY is not set";
  const std::string readme = ReadmeText();
  ASSERT_TRUE(readme.starts_with("# vel\n\n    scripts/run --help ")) << "the first command stays";
  const auto started = Commands(Section(readme, "Getting started"));
  const auto first = Commands(Section(readme, "First commands"));
  ASSERT_GE(started.size(), 3u);
  ASSERT_GE(first.size(), 4u);

  support::FakeServer backend;
  backend.Always("GET", "/auth/me", 200, kReadmeUser);
  backend.Always("GET", "/my/projects", 200, R"([{"id":"p1","slug":"shop","name":"Shop"}])");
  backend.Always("GET", "/my/iac/pending-provisions", 200, "[]");
  backend.Always("GET", "/my/projects/p1/iac/last-sync", 200, "{}");

  // A new account: its home holds nothing; the clone holds the build.
  support::TempDir home, tmp, clone;
  fs::create_directories(clone / "build");
  fs::create_symlink(support::VelBinary(), clone / "build" / "vel");
  const support::EnvMap env{{"HOME", home.Str()},
                            {"PATH", (home / ".local" / "bin").string() + ":/usr/bin:/bin"},
                            {"TMPDIR", tmp.Str()},
                            {"VEL_CLI_DISABLE_AUTO_UPDATE", "1"}};
  const std::map<std::string, std::string> values{{"https://api.velmora.example", backend.URL()},
                                                  {"<key>", "readme-key"},
                                                  {"<org-id>", "o1"},
                                                  {"<project-id>", "p1"}};
  std::map<std::string, support::RunResult> ran;
  auto run = [&](const std::string& line) {
    // The build itself is the one this test runs beside.
    if (line.starts_with("scripts/")) return;
    const std::string command = Replaced(line, values);
    auto r = support::RunBinary("/bin/bash", {"-c", command}, env, "", std::chrono::seconds(120), clone.Str());
    EXPECT_EQ(r.status, 0) << line << "\n" << r.out << r.err;
    ExpectNoSanitizerReport(r);
    ran[line] = r;
  };
  for (const auto& line : started) run(line);
  for (const auto& line : first) run(line);

  const fs::path installed = home / ".local" / "bin" / "vel";
  ASSERT_TRUE(fs::is_regular_file(installed));
  EXPECT_EQ(support::FileMode(installed), 0755);
  EXPECT_LT(fs::file_size(installed), fs::file_size(support::VelBinary())) << "installed without its debug information";

  ASSERT_TRUE(ran.contains("vel whoami"));
  EXPECT_EQ(ran["vel whoami"].out, "User: Ann Lee (ann@example.com)\nOrganization:  (o1)\nBackend: " + backend.URL() + "\n");
  ASSERT_TRUE(ran.contains("vel platform projects list"));
  EXPECT_EQ(ran["vel platform projects list"].out, "p1\tshop\tShop\n");
  ASSERT_TRUE(ran.contains("vel platform projects list --json"));
  EXPECT_TRUE(ran["vel platform projects list --json"].out.starts_with("[\n  {\n    \"id\": \"p1\",\n"))
      << ran["vel platform projects list --json"].out;
  ASSERT_TRUE(ran.contains("vel platform watch --project <project-id>"));
  EXPECT_NE(ran["vel platform watch --project <project-id>"].err.find("No active setup."), std::string::npos);
  for (const auto& req : backend.Requests()) EXPECT_EQ(req.Header("Authorization"), "Bearer readme-key") << req.target;

  // The files the sign-in wrote are where the state files' table says (Linux column).
  std::size_t rows = 0;
  for (const auto& line : Section(readme, "Where the state files live")) {
    const auto cell = line.find("| `~/.config/vel/");
    if (cell == std::string::npos) continue;
    const auto end = line.find('`', cell + 3);
    const std::string path = line.substr(cell + 5, end - cell - 5);  // after "~/"
    EXPECT_TRUE(fs::exists(home / path)) << path;
    ++rows;
  }
  EXPECT_EQ(rows, 3u) << "the sign-in, the profiles and their lock";

  // What the README says logout keeps: the active profile still signs whoami in.
  auto logout = support::RunBinary("/bin/bash", {"-c", "vel logout && vel whoami"}, env, "", std::chrono::seconds(60),
                                   clone.Str());
  EXPECT_EQ(logout.status, 0) << logout.err;
  EXPECT_NE(logout.out.find("User: Ann Lee"), std::string::npos) << logout.out << logout.err;

  // Every shell the completion section names has its script.
  std::size_t shells = 0;
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    const std::string named = "vel completion " + std::string(shell);
    bool found = false;
    for (const auto& line : Section(readme, "Shell completion")) found = found || line.find(named) != std::string::npos;
    EXPECT_TRUE(found) << named;
    auto r = support::RunBinary("/bin/bash", {"-c", named}, env, "", std::chrono::seconds(60), clone.Str());
    EXPECT_EQ(r.status, 0) << named << ": " << r.err;
    EXPECT_FALSE(r.out.empty()) << named;
    shells += found;
  }
  EXPECT_EQ(shells, 4u);
}

}  // namespace
}  // namespace vel::e2e
