#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>

#include "json/record.h"
#include "velapi/records_account.h"
#include "velapi/records_computers.h"
#include "velapi/records_credentials.h"
#include "velapi/records_loadtests.h"
#include "velapi/records_organizations.h"
#include "velapi/records_projects.h"
#include "velapi/records_provisioning.h"
#include "velapi/records_workspaces.h"

namespace vel::velapi {
namespace {

json::Value SampleValue(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// Every field of a record set to something that is written (records a few
// levels deep, lists with a filled and an empty element).
template <class T>
void Fill(T& v, int depth);

// One function per record and member type, not code per field of the record.
template <class R, class T, class M>
void FillField(R& v, const json::Field<T, M>& f, int depth) {
  Fill(v.*(f.member), depth);
}

template <class T>
void Fill(T& v, int depth) {
  using namespace json::detail;
  if constexpr (std::is_same_v<T, json::Value>) {
    v = SampleValue(R"({"z":[1,"<&>"],"a":null})");
  } else if constexpr (kIsObject<T>) {
    v = SampleValue(R"({"b":2,"a":[1.5,{"d":null,"c":true}],"e":12345678901234567890})");
  } else if constexpr (std::is_same_v<T, std::string>) {
    v = "t\"<&>\xe2\x80\xa8\xff";
  } else if constexpr (std::is_same_v<T, bool>) {
    v = true;
  } else if constexpr (kIsInteger<T>) {
    v = static_cast<T>(-7 * std::is_signed_v<T> + 9);
  } else if constexpr (std::is_floating_point_v<T>) {
    v = 1e21;
  } else if constexpr (kIsList<T>) {
    // Elements are filled where they stand: moving or copying a record would
    // compile its implicit members into this file, at a large cost in code.
    if (depth < 4) {
      v = T(2);
      Fill(v[0], depth + 1);
    }
    v.MarkNonNil();
  } else if constexpr (kIsMap<T>) {
    Fill(v["k"], depth + 1);
    v["a"];
  } else if constexpr (kIsOptional<T>) {
    Fill(v.emplace(), depth + 1);
  } else if constexpr (json::IsRecord<T>) {
    const int next = depth + 1;
    if (depth < 4) json::ApplyFields<T>([&v, next](const auto&... f) { (FillField(v, f, next), ...); });
  } else if constexpr (HasCustomDecode<T>) {
    ASSERT_TRUE(JsonDecode(json::Value(12), v).has_value());
  } else {
    static_assert(kAlwaysFalse<T>, "no sample for this type");
  }
}

template <class... T>
void ExpectMarshalAsTree() {
  auto one = [](auto empty) {
    using R = decltype(empty);
    SCOPED_TRACE(json::detail::TypeName<R>());
    R full{};
    Fill(full, 0);
    for (const R* r : {&empty, &full}) {
      for (json::WriteOptions o : {json::WriteOptions{.indent = 0}, json::WriteOptions{.indent = 2, .finalNewline = true}}) {
        EXPECT_EQ(json::Marshal(*r, o), json::Write(json::Encode(*r), o));
      }
    }
  };
  (one(T{}), ...);
}

// Every record is written straight as Write writes Encode's tree, empty and full.
TEST(RecordsWrite, StraightAsTheTreeForEveryRecord) {
  ExpectMarshalAsTree<Workspace, WorkspaceConnection, WorkspaceCreateRequest, WorkspaceMutationResult,
                      WorkspaceUpdateRequest, AccountProfile, GitlabPublicConfig, CredentialCreateRequest,
                      CredentialMutationResult, CredentialUpdateRequest, OrganizationCredential, SentryProjectSummary,
                      AndroidKeystoreStatus, EnsureNativeAppTokenRequest, EnsureNativeAppTokenResult,
                      ImportAndroidKeystoreRequest, Project, ProjectCloneRepositoriesPayload, ProjectCloneRepository,
                      ProjectCreateRequest, ProjectCredentialRef, ProjectMember, ProjectMembershipAssignment,
                      ProjectMutationResult, ProjectRepository, ProjectUpdateRequest, K6LoadTestRun,
                      K6LoadTestScenario, K6LoadTestsOverview, StartK6LoadTestRequest, InvitationCreateRequest,
                      Organization, OrganizationCreateRequest, OrganizationInvitation, OrganizationMember,
                      OrganizationMutationResult, OrganizationUpdateRequest, RoleUpdateRequest,
                      GitlabSync, PendingProvision, PipelineStatus, Computer, ComputerUpdateRequest>();
}

}  // namespace
}  // namespace vel::velapi
