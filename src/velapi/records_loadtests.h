// k6 load tests of a project.
// Each record is described once by its field table: the member order is the
// order in which it is written, the rule of each member says when it is left
// out. The codecs are compiled in loadtests.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.h"

namespace vel::velapi {

struct K6LoadTestScenario {
  std::string id;
  std::string title;
  std::string file;
  std::string profile;
  std::int64_t defaultVus = 0;
  bool prodAllowed = false;
};
VEL_JSON_FIELDS(K6LoadTestScenario,
  VEL_FIELD("id", id, Always),
  VEL_FIELD("title", title, Always),
  VEL_FIELD("file", file, Always),
  VEL_FIELD("profile", profile, Always),
  VEL_FIELD("defaultVus", defaultVus, Always),
  VEL_FIELD("prodAllowed", prodAllowed, Always))

struct K6LoadTestRun {
  VEL_RECORD_MEMBERS(K6LoadTestRun)

  std::string id;
  std::string projectId;
  std::int64_t pipelineId = 0;
  std::optional<std::string> pipelineWebUrl;
  std::string environment;
  std::optional<std::string> dynamicSlug;
  std::string scenario;
  std::string profile;
  std::string status;
  std::optional<std::int64_t> vus;
  std::optional<std::string> duration;
  std::optional<double> p95Ms;
  std::optional<double> httpReqFailedRate;
  std::optional<std::int64_t> httpReqs;
  std::optional<double> requestsPerSecond;
  std::optional<bool> passed;
  std::optional<std::string> errorMessage;
  std::string startedAt;
  std::optional<std::string> finishedAt;
  bool hasReport = false;
  std::optional<std::string> reportHtml;
  std::optional<std::string> summaryJson;
};
VEL_JSON_FIELDS(K6LoadTestRun,
  VEL_FIELD("id", id, Always),
  VEL_FIELD("projectId", projectId, Always),
  VEL_FIELD("pipelineId", pipelineId, Always),
  VEL_FIELD("pipelineWebUrl", pipelineWebUrl, Nullable),
  VEL_FIELD("environment", environment, Always),
  VEL_FIELD("dynamicSlug", dynamicSlug, Nullable),
  VEL_FIELD("scenario", scenario, Always),
  VEL_FIELD("profile", profile, Always),
  VEL_FIELD("status", status, Always),
  VEL_FIELD("vus", vus, Nullable),
  VEL_FIELD("duration", duration, Nullable),
  VEL_FIELD("p95Ms", p95Ms, Nullable),
  VEL_FIELD("httpReqFailedRate", httpReqFailedRate, Nullable),
  VEL_FIELD("httpReqs", httpReqs, Nullable),
  VEL_FIELD("requestsPerSecond", requestsPerSecond, Nullable),
  VEL_FIELD("passed", passed, Nullable),
  VEL_FIELD("errorMessage", errorMessage, Nullable),
  VEL_FIELD("startedAt", startedAt, Always),
  VEL_FIELD("finishedAt", finishedAt, Nullable),
  VEL_FIELD("hasReport", hasReport, Always),
  VEL_FIELD("reportHtml", reportHtml, Optional),
  VEL_FIELD("summaryJson", summaryJson, Optional))

struct K6LoadTestsOverview {
  json::List<K6LoadTestScenario> scenarios;
  json::List<K6LoadTestRun> runs;
};
VEL_JSON_FIELDS(K6LoadTestsOverview,
  VEL_FIELD("scenarios", scenarios, Always),
  VEL_FIELD("runs", runs, Always))

struct StartK6LoadTestRequest {
  std::string environment;
  std::string scenario;
  std::string profile;
  std::optional<std::int64_t> vus;
  std::string duration;
  std::string dynamicSlug;
  bool confirmProd = false;
};
VEL_JSON_FIELDS(StartK6LoadTestRequest,
  VEL_FIELD("environment", environment, Always),
  VEL_FIELD("scenario", scenario, SkipEmpty),
  VEL_FIELD("profile", profile, SkipEmpty),
  VEL_FIELD("vus", vus, Optional),
  VEL_FIELD("duration", duration, SkipEmpty),
  VEL_FIELD("dynamicSlug", dynamicSlug, SkipEmpty),
  VEL_FIELD("confirmProd", confirmProd, SkipEmpty))

}  // namespace vel::velapi
