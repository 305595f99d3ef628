#include "projectspec/projectspec.h"

#include <gtest/gtest.h>

#include "json/record.h"
#include "support/files.h"

namespace vel::projectspec {
namespace {

const std::string kTestdata = VEL_PROJECTSPEC_TESTDATA;

// The fixtures are written by hand from the template's tables, so any change
// of member order, omission rule or value shows up here.
TEST(DemoJSON, MatchesHandWrittenFixtures) {
  struct Case {
    bool minimal;
    const char* fixture;
  };
  for (const Case& c : {Case{false, "demo_full.json"}, Case{true, "demo_minimal.json"}}) {
    SCOPED_TRACE(c.fixture);
    auto got = DemoJSON(c.minimal);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, support::ReadFile(kTestdata + "/" + c.fixture));
  }
}

TEST(DemoCreateRequest, EveryCallIsAFreshRecord) {
  auto first = DemoCreateRequest(true);
  first.name = "changed";
  first.repositories.clear();
  first.memberships.push_back({"u1", "maintainer"});
  auto second = DemoCreateRequest(true);
  EXPECT_EQ(second.name, "Demo Project");
  EXPECT_EQ(second.repositories.size(), 4u);
  EXPECT_TRUE(second.memberships.empty());
}

// What demo-json prints must be accepted again as a create request file.
TEST(DemoJSON, ReadsBackAsCreateRequest) {
  for (bool minimal : {false, true}) {
    SCOPED_TRACE(minimal);
    auto text = DemoJSON(minimal);
    ASSERT_TRUE(text.has_value());
    auto back = json::Unmarshal<velapi::ProjectCreateRequest>(*text);
    ASSERT_TRUE(back.has_value()) << back.error().Message();
    EXPECT_EQ(json::Marshal(*back), json::Marshal(DemoCreateRequest(minimal)));
  }
}

}  // namespace
}  // namespace vel::projectspec
