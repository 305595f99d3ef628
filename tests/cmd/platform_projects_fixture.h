// The projects commands' case tables (what the fake backend answers, what must be
// sent and printed), shared by the projects test files; runCases and the status
// texts are compiled once, in platform_projects_fixture.cpp.
#pragma once

#include <string>
#include <vector>

#include "cmd/platform_change_fixture.h"
#include "support/support.h"

// A namespace of its own: its case table differs from the shared fixture's.
namespace vel::cmd::projectstest {

using changetest::Answer;
using changetest::kNow;
using changetest::Sent;

inline const std::string kNotLoggedIn = kErr + "not logged in \u2014 run: vel login or vel login --api-key <key>\n";

// The fixture files a case needs, written under the case's temporary folder;
// "{dir}" in argv, outputs and bodies stands for that folder.
struct File {
  std::string name;
  std::string content;
};

struct Case {
  std::string name;
  std::vector<std::string> argv;
  std::vector<Answer> answers;
  std::vector<Sent> sent;
  int status = 0;
  std::string out;
  std::string err;
  std::vector<File> files = {};
  bool signedIn = true;
  bool errIsPrefix = false;  // the parser's "Error:" line, followed by the usage
};

// The shared fake backend and signed-in user, with a folder for the case's files.
struct Backend : changetest::Backend {
  using changetest::Backend::Backend;
  support::TempDir dir;
};

void runCases(const std::vector<Case>& cases);

// A status record as --json writes it, `indent` deeper; idle: no setup going on.
std::string statusJSON(const std::string& entity, const std::string& label, const std::string& state,
                       const std::string& phase, const std::string& message, const std::string& indent);
std::string idleJSON(const std::string& entity, const std::string& indent);

// The project {"id":"p1","name":"Shop","slug":"shop"} as --json writes it, one level deep.
inline const std::string kShopJSON =
    "{\n    \"id\": \"p1\",\n    \"name\": \"Shop\",\n    \"slug\": \"shop\",\n    \"description\": null,\n"
    "    \"iconUrl\": null,\n    \"gitlabGroupId\": null,\n    \"gitlabGroupPath\": \"\",\n"
    "    \"hostingMode\": \"\",\n    \"createdAt\": \"\",\n    \"sentryUrl\": null,\n    \"phpmyadminUrl\": null,\n"
    "    \"nonProdBaseDomain\": null\n  }";

inline const std::string kCreatePath = "/my/organizations/o1/projects/create-project";
inline const std::string kCreatedPending = R"({"project":{"id":"p1","name":"Shop","slug":"shop"},"sync":{"pipelineId":7}})";
inline const std::string kCreatedIdle = R"({"project":{"id":"p1","name":"Shop","slug":"shop"}})";
inline const std::string kMe = R"({"id":"u1","username":"ann"})";
inline const std::string kMaintainer = R"("memberships":[{"userId":"u1","accessLevel":"maintainer"}])";
inline const std::string kProjects = R"([{"id":"p1","slug":"shop","name":"Shop"}])";
inline const std::string kKeystorePath = "/my/projects/p1/android-keystores";
inline const std::string kKeystoreAnswer = R"({"source":"imported","alias":"upload","sha1":"AB:CD"})";

}  // namespace vel::cmd::projectstest
