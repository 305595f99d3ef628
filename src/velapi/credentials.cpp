/*
 * Implements Client's credential and server calls. Creation, updates and root-password rotations
 * go through change with parseCredentialMutation, which unwraps the credential and its sync.
 * Deletion and the Sentry listing decode envelopes. Servers are picked out of the organization's
 * credential list by type, and SetCredentialMonitoring is an UpdateCredential carrying one
 * configuration entry.
 */
#include "velapi/records_credentials.h"

#include "json/record_impl.h"
#include "velapi/internal.h"
#include "velapi/records_organizations.h"
#include "velapi/path.h"

namespace vel::velapi {
namespace {

// Answer envelopes: read only to unwrap the record, never written.
#define VEL_SENTRY_PROJECTS_ENVELOPE_MEMBERS(X)         \
  X(json::List<SentryProjectSummary>, projects, Always)
struct SentryProjectsEnvelope {
  VEL_JSON_MEMBERS(VEL_SENTRY_PROJECTS_ENVELOPE_MEMBERS)
};
VEL_JSON_RECORD(SentryProjectsEnvelope, VEL_SENTRY_PROJECTS_ENVELOPE_MEMBERS)
VEL_JSON_CODEC(SentryProjectsEnvelope)

}  // namespace

VEL_JSON_CODEC(OrganizationCredential)
VEL_JSON_CODEC(CredentialCreateRequest)
VEL_JSON_CODEC(CredentialUpdateRequest)
VEL_JSON_CODEC(CredentialMutationResult)
VEL_JSON_CODEC(SentryProjectSummary)

Result<CredentialMutationResult> parseCredentialMutation(const json::Value& answer, std::string_view fallbackId) {
  CredentialMutationResult out;
  // The record is read from the answer's credential member or from the whole answer. An empty id
  // in it is filled from fallbackId.
  if (auto r = parseMutation(answer, "credential", fallbackId, out.credential, out.sync); !r) {
    return std::unexpected(r.error());
  }
  return out;
}

Result<CredentialMutationResult> Client::CreateCredential(std::string_view orgId, std::string_view type,
                                                          std::string_view slug, std::string_view name,
                                                          std::optional<std::string> description,
                                                          json::StrMap configuration) const {
  // The request is built from the arguments, moving the optional description and the configuration
  // map into it.
  json::Value body = json::Encode(CredentialCreateRequest{std::string(type), std::string(slug), std::string(name),
                                                          std::move(description), std::move(configuration)});
  // Creation passes an empty fallback because no id exists yet, so the id can come only from the
  // answer.
  return change("POST", BuildPath("/my/organizations/{}/credentials/create-credential", {{"organization id", orgId}}),
                body, parseCredentialMutation, "");
}

Result<CredentialMutationResult> Client::UpdateCredential(std::string_view orgId, std::string_view credentialId,
                                                          const CredentialUpdateRequest& request) const {
  json::Value body = json::Encode(request);
  // The requested credentialId is the fallback, so an answer without an id still yields a result
  // naming the credential that was changed.
  return change("PATCH",
                BuildPath("/my/organizations/{}/credentials/{}/update-credential",
                          {{"organization id", orgId}, {"credential id", credentialId}}),
                body, parseCredentialMutation, credentialId);
}

Result<CredentialMutationResult> Client::SetCredentialMonitoring(std::string_view orgId,
                                                                 std::string_view credentialId, bool enabled) const {
  CredentialUpdateRequest request;
  // The backend keeps configuration values as texts.
  request.configuration = std::map<std::string, std::string>{{"monitorEnabled", enabled ? "true" : "false"}};
  return UpdateCredential(orgId, credentialId, request);
}

Result<std::optional<GitlabSync>> Client::DeleteCredential(std::string_view orgId,
                                                           std::string_view credentialId) const {
  // The sync is optional and stays empty when the deletion answer carries none.
  auto envelope = fetch<DeletionEnvelope>("DELETE", BuildPath("/my/organizations/{}/credentials/{}/delete-credential",
                                                              {{"organization id", orgId}, {"credential id", credentialId}}));
  if (!envelope) return std::unexpected(envelope.error());
  return std::move(envelope->sync);
}

Result<json::Object> Client::GetCredentialMonitoringStats(std::string_view orgId,
                                                          std::string_view credentialId) const {
  // The statistics stay a generic JSON object, with no record applied.
  return fetch<json::Object>("GET", BuildPath("/my/organizations/{}/credentials/{}/monitoring-stats",
                                              {{"organization id", orgId}, {"credential id", credentialId}}));
}

Result<CredentialMutationResult> Client::RotateManagedServerRootPassword(std::string_view orgId,
                                                                         std::string_view credentialId) const {
  // An empty JSON object is sent as the body, not a request without one.
  return change("POST",
                BuildPath("/my/organizations/{}/credentials/{}/managed-server/rotate-root-password",
                          {{"organization id", orgId}, {"credential id", credentialId}}),
                json::Value::Object(), parseCredentialMutation, credentialId);
}

Result<CredentialMutationResult> Client::RotateHetznerServerRootPassword(std::string_view orgId,
                                                                         std::string_view credentialId) const {
  // This has the same shape as the managed-server rotation and differs only in its path segment.
  return change("POST",
                BuildPath("/my/organizations/{}/credentials/{}/hetzner-cloud-server/rotate-root-password",
                          {{"organization id", orgId}, {"credential id", credentialId}}),
                json::Value::Object(), parseCredentialMutation, credentialId);
}

Result<json::List<SentryProjectSummary>> Client::ListSentryProjects(std::string_view orgId,
                                                                    std::string_view credentialId) const {
  auto envelope = fetch<SentryProjectsEnvelope>("GET", BuildPath("/my/organizations/{}/credentials/{}/sentry/projects",
                                                                 {{"organization id", orgId}, {"credential id", credentialId}}));
  if (!envelope) return std::unexpected(envelope.error());
  return std::move(envelope->projects);
}

Result<json::List<OrganizationCredential>> Client::ListServers(std::string_view orgId) const {
  // Servers come from the full organization record, so any GetOrganization failure is returned
  // unchanged.
  auto org = GetOrganization(orgId);
  if (!org) return std::unexpected(org.error());
  json::List<OrganizationCredential> servers;  // stays absent when there is none
  for (OrganizationCredential& c : org->credentials) {
    // Matching credentials are moved out of the organization record, which is discarded afterward.
    // The type must match exactly.
    if (IsServerCredentialType(c.type)) servers.push_back(std::move(c));
  }
  return servers;
}

Result<OrganizationCredential> Client::GetServer(std::string_view orgId, std::string_view serverId) const {
  // Only server-type credentials are searched, so a credential of another type with this id gives
  // the not-found result.
  return firstWhere(ListServers(orgId), [&](const OrganizationCredential& c) { return c.id == serverId; }, "server",
                    serverId);
}

}  // namespace vel::velapi
