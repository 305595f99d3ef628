/*
 * Runs the projects case tables against the fake backend and builds the status records that --json
 * is expected to print. runCases gives each case a new Backend, writes the case's files into that
 * backend's temporary folder, scripts the answers, runs the argv and then checks the status, both
 * outputs and the ordered request log. Before comparing, "{dir}" in argv, in the expected outputs
 * and in the sent bodies is replaced by the folder path. statusJSON and idleJSON build
 * pretty-printed records at a chosen indent.
 */
#include "cmd/platform_projects_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vel::cmd::projectstest {
namespace {

// Searching resumes just past the inserted text, so a `to` that itself contains `from` is not
// expanded again; "{dir}/x" with the folder "/t" gives "/t/x".
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

}  // namespace

void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Backend b(c.signedIn);
    const std::string dir = b.dir.Str();
    // Only argv, the expected outputs and the sent bodies go through fill; scripted answers and
    // file contents are used as written.
    auto fill = [&](const std::string& s) { return replaceAll(s, "{dir}", dir); };
    for (const File& f : c.files) support::WriteFile(b.dir / f.name, f.content);
    for (const Answer& a : c.answers) b.server.Script(a.method, a.path, a.status, a.body);
    std::vector<std::string> argv;
    for (const auto& a : c.argv) argv.push_back(fill(a));

    auto r = b.Run(argv);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, fill(c.out));
    // Used for parser errors, where the usage text follows the Error line: only the first
    // fill(c.err).size() characters are compared.
    if (c.errIsPrefix) {
      EXPECT_EQ(r.err.substr(0, fill(c.err).size()), fill(c.err)) << r.err;
    } else {
      EXPECT_EQ(r.err, fill(c.err));
    }
    auto log = b.server.Requests();
    // ASSERT returns from runCases on a count mismatch, so the cases after this one in the table
    // are not run.
    ASSERT_EQ(log.size(), c.sent.size());
    for (std::size_t i = 0; i < log.size(); ++i) {
      SCOPED_TRACE("request " + std::to_string(i));
      EXPECT_EQ(log[i].method, c.sent[i].method);
      EXPECT_EQ(log[i].target, c.sent[i].target);
      EXPECT_EQ(log[i].body, fill(c.sent[i].body));
    }
  }
}

std::string statusJSON(const std::string& entity, const std::string& label, const std::string& state,
                       const std::string& phase, const std::string& message, const std::string& indent) {
  // Every line gets `indent` in front, so the record can sit nested in a larger document; the
  // label line is written only when a label is given.
  std::string s = "{\n" + indent + "  \"subject\": \"project\",\n" + indent + "  \"entityId\": \"" + entity + "\",\n";
  if (!label.empty()) s += indent + "  \"entityLabel\": \"" + label + "\",\n";
  return s + indent + "  \"state\": \"" + state + "\",\n" + indent + "  \"phase\": \"" + phase + "\",\n" + indent +
         "  \"message\": \"" + message + "\",\n" + indent + "  \"updatedAt\": \"" + kNow + "\"\n" + indent + "}";
}
std::string idleJSON(const std::string& entity, const std::string& indent) {
  return statusJSON(entity, "", "idle", "none", "No active setup.", indent);
}

}  // namespace vel::cmd::projectstest
