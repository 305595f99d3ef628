// k6 load tests of a project.
// Each record's members are declared once, in a list that the struct and its
// field table both expand (json/record.h): X(type, member, rule), in the order
// they are written, the rule saying when one is left out. The codecs are
// compiled in loadtests.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.h"

namespace vel::velapi {

// Every scenario member uses the Always rule, so none is left out when written; defaultVus is a
// 64-bit integer, matching the integer run fields below.
#define VEL_K6_LOAD_TEST_SCENARIO_MEMBERS(X) \
  X(std::string, id, Always)                 \
  X(std::string, title, Always)              \
  X(std::string, file, Always)               \
  X(std::string, profile, Always)            \
  X(std::int64_t, defaultVus, Always)        \
  X(bool, prodAllowed, Always)
struct K6LoadTestScenario {
  // Expands the member list into the struct's fields, in the same order as the list.
  VEL_JSON_MEMBERS(VEL_K6_LOAD_TEST_SCENARIO_MEMBERS)
};
// Builds the scenario codec's field table from the same list, so adding a member to the list adds
// it both to the struct and to the JSON.
VEL_JSON_RECORD(K6LoadTestScenario, VEL_K6_LOAD_TEST_SCENARIO_MEMBERS)

#define VEL_K6_LOAD_TEST_RUN_MEMBERS(X)                   \
  X(std::string, id, Always)                              \
  X(std::string, projectId, Always)                       \
  X(std::int64_t, pipelineId, Always)                     \
  X(std::optional<std::string>, pipelineWebUrl, Nullable) \
  X(std::string, environment, Always)                     \
  X(std::optional<std::string>, dynamicSlug, Nullable)    \
  X(std::string, scenario, Always)                        \
  X(std::string, profile, Always)                         \
  X(std::string, status, Always)                          \
  X(std::optional<std::int64_t>, vus, Nullable)           \
  X(std::optional<std::string>, duration, Nullable)       \
  X(std::optional<double>, p95Ms, Nullable)               \
  X(std::optional<double>, httpReqFailedRate, Nullable)   \
  X(std::optional<std::int64_t>, httpReqs, Nullable)      \
  X(std::optional<double>, requestsPerSecond, Nullable)   \
  X(std::optional<bool>, passed, Nullable)                \
  X(std::optional<std::string>, errorMessage, Nullable)   \
  X(std::string, startedAt, Always)                       \
  X(std::optional<std::string>, finishedAt, Nullable)     \
  X(bool, hasReport, Always)                              \
  X(std::optional<std::string>, reportHtml, Optional)     \
  X(std::optional<std::string>, summaryJson, Optional)
struct K6LoadTestRun {
  VEL_RECORD_MEMBERS(K6LoadTestRun)

  VEL_JSON_MEMBERS(VEL_K6_LOAD_TEST_RUN_MEMBERS)
};
// Unlike the other std::optional members here, which are Nullable, reportHtml and summaryJson use
// the Optional rule, so they are left out under a different rule.
VEL_JSON_RECORD(K6LoadTestRun, VEL_K6_LOAD_TEST_RUN_MEMBERS)

#define VEL_K6_LOAD_TESTS_OVERVIEW_MEMBERS(X)          \
  X(json::List<K6LoadTestScenario>, scenarios, Always) \
  X(json::List<K6LoadTestRun>, runs, Always)
struct K6LoadTestsOverview {
  // Both lists are made of the records above, so each element goes through that record's own field
  // table.
  VEL_JSON_MEMBERS(VEL_K6_LOAD_TESTS_OVERVIEW_MEMBERS)
};
VEL_JSON_RECORD(K6LoadTestsOverview, VEL_K6_LOAD_TESTS_OVERVIEW_MEMBERS)

#define VEL_START_K6_LOAD_TEST_REQUEST_MEMBERS(X) \
  X(std::string, environment, Always)             \
  X(std::string, scenario, SkipEmpty)             \
  X(std::string, profile, SkipEmpty)              \
  X(std::optional<std::int64_t>, vus, Optional)   \
  X(std::string, duration, SkipEmpty)             \
  X(std::string, dynamicSlug, SkipEmpty)          \
  X(bool, confirmProd, SkipEmpty)
struct StartK6LoadTestRequest {
  // Only environment is written under the Always rule. vus is left out when it is unset. Scenario,
  // profile, duration, dynamicSlug and confirmProd follow SkipEmpty. For example, a request with
  // environment "staging" and vus 10 writes both of those, plus any SkipEmpty member that is not
  // empty.
  VEL_JSON_MEMBERS(VEL_START_K6_LOAD_TEST_REQUEST_MEMBERS)
};
VEL_JSON_RECORD(StartK6LoadTestRequest, VEL_START_K6_LOAD_TEST_REQUEST_MEMBERS)

}  // namespace vel::velapi
