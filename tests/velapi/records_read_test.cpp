/*
 * Checks that reading project and pending-provision lists straight from text with json::Read gives
 * the same outcome as json::Unmarshal. Outcomes are compared as compact re-encoded text or as the
 * error message, so both decoded values and error wording must agree.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/record.h"
#include "json/straight.h"
#include "velapi/records_projects.h"
#include "velapi/records_provisioning.h"

namespace vel::velapi {
namespace {

// Backend answers read straight from the text give what the tree gives.
template <class T>
std::string StraightOutcome(const Result<T>& r) {
  // A failed read is prefixed with "error: ", so it can never equal a successful output.
  return r ? json::Marshal(*r, {.indent = 0}) : "error: " + r.error().Message();
}

TEST(RecordsRead, StraightAsTheTree) {
  // Rows cover case-insensitive names, a repeated key, unknown nested members, numeric text and
  // bad text for an integer, text for a yes/no, a trailing comma, and an object where a list is
  // expected.
  const std::string projects[] = {
      R"([{"id":"p1","name":"One","slug":"one","description":null,"gitlabGroupId":12,"repositories":[)"
      R"({"id":"r1","type":"frontend","name":"web","webEnabled":true,"redirectDomains":["a","b"],"extra":{"x":[1]}},)"
      R"({"ID":"r2","Type":"backend","hasDatabase":false}],"projectMembers":[{"userId":"u","accessLevel":"m"}],)"
      R"("sshCredential":{"id":"c","type":"ssh"},"memberships":[{"userId":"u"}],"legacy":{"a":{"b":null}}},)"
      R"({"id":"p2","id":"p3","NAME":"Two","createdAt":"2026-01-01T00:00:00Z"}])",
      R"([{"id":"p1","gitlabGroupId":"12"}])", R"([{"id":"p1","gitlabGroupId":"x"}])",
      R"([{"id":"p1","repositories":[{"webEnabled":"yes"}]}])", R"([{"id":"p1"},])", R"({"id":"p1"})",
  };
  for (const std::string& text : projects) {
    SCOPED_TRACE(text);
    EXPECT_EQ(StraightOutcome(json::Read<json::List<Project>>(text)),
              StraightOutcome(json::Unmarshal<json::List<Project>>(text)));
  }
  // pipelineId appears as a number, as numeric text, as a fraction and as an object.
  const std::string pending[] = {
      R"([{"subject":"workspace","entityId":"w1","pipelineId":7,"isEdit":true},{"Subject":"project","pipelineId":"8"}])",
      R"([{"pipelineId":1.5}])", R"([{"pipelineId":{}}])",
  };
  for (const std::string& text : pending) {
    SCOPED_TRACE(text);
    EXPECT_EQ(StraightOutcome(json::Read<json::List<PendingProvision>>(text)),
              StraightOutcome(json::Unmarshal<json::List<PendingProvision>>(text)));
  }
}

}  // namespace
}  // namespace vel::velapi
