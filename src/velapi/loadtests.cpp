/*
 * Codecs and Client methods for the project load-test operations: listing, starting, reading,
 * fetching the report of and deleting runs. Each method builds its path with BuildPath from the
 * project and run ids and goes through the shared fetch or send templates, so a bad id fails
 * before any request is made. The flat-argument start only assembles a StartK6LoadTestRequest and
 * hands it to the request form. The report call uses doRequest directly, because its answer may
 * come wrapped in a `run` member or as the bare run.
 */
#include "velapi/records_loadtests.h"

#include "json/record_impl.h"
#include "velapi/internal.h"
#include "velapi/path.h"

namespace vel::velapi {
namespace {

// Answer envelopes: read only to unwrap the record, never written.
#define VEL_LOAD_TEST_REPORT_ENVELOPE_MEMBERS(X) \
  X(K6LoadTestRun, run, Always)
// Decoded only to unwrap a report answer; the report method treats it as a match only when its run
// carries a non-empty id.
struct LoadTestReportEnvelope {
  VEL_JSON_MEMBERS(VEL_LOAD_TEST_REPORT_ENVELOPE_MEMBERS)
};
VEL_JSON_RECORD(LoadTestReportEnvelope, VEL_LOAD_TEST_REPORT_ENVELOPE_MEMBERS)
VEL_JSON_CODEC(LoadTestReportEnvelope)

}  // namespace

VEL_JSON_CODEC(K6LoadTestScenario)
VEL_JSON_CODEC(K6LoadTestRun)
VEL_RECORD_MEMBERS_DEFAULTED(K6LoadTestRun)
VEL_JSON_CODEC(K6LoadTestsOverview)
VEL_JSON_CODEC(StartK6LoadTestRequest)

Result<K6LoadTestsOverview> Client::ListProjectLoadTests(std::string_view projectId) const {
  return fetch<K6LoadTestsOverview>("GET", BuildPath("/my/projects/{}/load-tests", {{"project id", projectId}}));
}

Result<K6LoadTestRun> Client::StartProjectLoadTest(std::string_view projectId, std::string_view environment,
                                                   std::string_view scenario, std::string_view profile,
                                                   std::int64_t vus, std::string_view duration,
                                                   std::string_view dynamicSlug, bool confirmProd) const {
  // This is aggregate initialization, so the order of values must follow the member order of
  // StartK6LoadTestRequest.
  StartK6LoadTestRequest request{std::string(environment), std::string(scenario), std::string(profile),
                                 std::nullopt,            std::string(duration), std::string(dynamicSlug),
                                 confirmProd};
  // A vus of zero or below keeps the std::nullopt set above; for example, vus 0 leaves the field
  // unset and vus 50 sets it to 50.
  if (vus > 0) request.vus = vus;
  return StartProjectLoadTest(projectId, request);
}

Result<K6LoadTestRun> Client::StartProjectLoadTest(std::string_view projectId,
                                                   const StartK6LoadTestRequest& request) const {
  json::Value body = json::Encode(request);
  return fetch<K6LoadTestRun>("POST", BuildPath("/my/projects/{}/load-tests", {{"project id", projectId}}), &body);
}

Result<K6LoadTestRun> Client::GetProjectLoadTest(std::string_view projectId, std::string_view runId) const {
  return fetch<K6LoadTestRun>(
      "GET", BuildPath("/my/projects/{}/load-tests/{}", {{"project id", projectId}, {"run id", runId}}));
}

Result<K6LoadTestRun> Client::GetProjectLoadTestReport(std::string_view projectId, std::string_view runId) const {
  auto path = BuildPath("/my/projects/{}/load-tests/{}/report", {{"project id", projectId}, {"run id", runId}});
  if (!path) return std::unexpected(path.error());
  auto raw = doRequest("GET", *path, nullptr);
  if (!raw) return std::unexpected(raw.error());
  // The report comes wrapped in `run` or as the bare run.
  if (auto envelope = json::Unmarshal<LoadTestReportEnvelope>(*raw); envelope && !envelope->run.id.empty()) {
    // The wrapped form wins only when it decodes and its run has an id; a failed envelope read or
    // an empty id falls through to the bare-run read below on the same body.
    return std::move(envelope->run);
  }
  // A failure to read the bare run is wrapped by readAnswer with the method, the path and the raw
  // body.
  return readAnswer(*this, "GET", *path, json::Unmarshal<K6LoadTestRun>(*raw), *raw);
}

Result<void> Client::DeleteProjectLoadTest(std::string_view projectId, std::string_view runId) const {
  return send("DELETE", BuildPath("/my/projects/{}/load-tests/{}", {{"project id", projectId}, {"run id", runId}}));
}

}  // namespace vel::velapi
