// The rules both front ends share: each one's wording of a refusal, the
// organization a call addresses, and optional members.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "auth/credentials.h"
#include "frontend/deps.h"
#include "frontend/frontend.h"
#include "support/credentials.h"
#include "support/http_stub.h"
#include "support/support.h"
#include "velapi/client.h"

namespace vel::frontend {
namespace {

TEST(RequireConfirmation, RefusesWithTheFrontEndsOwnWording) {
  struct Case {
    const char* name;
    bool confirmed;
    const char* confirmation;
    const char* error;  // empty: goes ahead
  };
  const Case cases[] = {
      {"command confirmed", true, "--yes", ""},
      {"command refused", false, "--yes", "refusing to delete project without --yes"},
      {"tool confirmed", true, "confirm=true", ""},
      {"tool refused", false, "confirm=true", "refusing to delete project without confirm=true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = RequireConfirmation(c.confirmed, "delete project", c.confirmation);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(r.has_value());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Message(), c.error);
    }
  }
}

TEST(CurrentOrgID, TheGivenOneElseTheCredentialsOne) {
  auto creds = std::make_shared<auth::StoredCredentials>();
  creds->organizationId = "org-c";
  velapi::Client signedIn(creds, support::SessionOver());
  velapi::Client without(nullptr, support::SessionOver());
  EXPECT_EQ(CurrentOrgID(signedIn), "org-c");
  EXPECT_EQ(CurrentOrgID(signedIn, ""), "org-c");
  EXPECT_EQ(CurrentOrgID(signedIn, "org-g"), "org-g");
  EXPECT_EQ(CurrentOrgID(without), "");
  creds->organizationId.clear();
  EXPECT_EQ(CurrentOrgID(signedIn), "");  // left for the backend to judge
}

TEST(NonEmpty, AnEmptyTextLeavesTheMemberOut) {
  EXPECT_EQ(NonEmpty(""), std::nullopt);
  EXPECT_EQ(NonEmpty(" "), std::optional<std::string>(" "));  // not trimmed
  EXPECT_EQ(NonEmpty("x"), std::optional<std::string>("x"));
}

// The default client reads the root's options of its own record: two records
// side by side resolve different organizations.
TEST(ResolvedClient, ReadsTheOptionsOfItsOwnRecord) {
  support::TempHome home;
  support::InProcess proc(home.Env());
  proc.env["VEL_API_KEY"] = "k";
  support::RunnerStub runner;
  auto r = proc.Run([&] {
    Deps first{proc.Context(), runner, ResolvedClient};
    Deps second{proc.Context(), runner, ResolvedClient};
    first.options->OrganizationID = "org-1";
    second.options->OrganizationID = "org-2";
    auto a = first.platformClient(first);
    auto b = second.platformClient(second);
    ASSERT_TRUE(a.has_value()) << a.error().Message();
    ASSERT_TRUE(b.has_value()) << b.error().Message();
    EXPECT_EQ(CurrentOrgID(**a), "org-1");
    EXPECT_EQ(CurrentOrgID(**b), "org-2");
    Deps copy = first;  // copies share the options the root writes
    copy.options->OrganizationID = "org-3";
    EXPECT_EQ(CurrentOrgID(**first.platformClient(first)), "org-3");
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace vel::frontend
