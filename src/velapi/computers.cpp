/*
 * Sends the computer calls of Client and decodes their answers. Each answer arrives wrapped in a
 * small envelope record with one member, and each method fetches the envelope and moves that
 * member out. The listing uses the current organization's path, update and delete use
 * /my/computers/<id>, and GetComputer picks one computer from the full list.
 */
#include "velapi/records_computers.h"

#include "json/record_impl.h"
#include "velapi/internal.h"
#include "velapi/path.h"

namespace vel::velapi {
namespace {

// Answer envelopes: read only to unwrap the record, never written.
#define VEL_COMPUTERS_ENVELOPE_MEMBERS(X)    \
  X(json::List<Computer>, computers, Always)
struct ComputersEnvelope {
  VEL_JSON_MEMBERS(VEL_COMPUTERS_ENVELOPE_MEMBERS)
};
VEL_JSON_RECORD(ComputersEnvelope, VEL_COMPUTERS_ENVELOPE_MEMBERS)
VEL_JSON_CODEC(ComputersEnvelope)

// The same for the text listing, under the same name for the same errors.
namespace forlisting {
// This envelope holds shown::Computer, so only the members the listing prints are decoded.
#define VEL_SHOWN_COMPUTERS_ENVELOPE_MEMBERS(X) \
  X(json::List<shown::Computer>, computers, Always)
struct ComputersEnvelope {
  VEL_JSON_MEMBERS(VEL_SHOWN_COMPUTERS_ENVELOPE_MEMBERS)
};
VEL_JSON_RECORD(ComputersEnvelope, VEL_SHOWN_COMPUTERS_ENVELOPE_MEMBERS)
VEL_JSON_CODEC(ComputersEnvelope)
}  // namespace forlisting

// This envelope unwraps the single updated computer from the PATCH answer.
#define VEL_COMPUTER_ENVELOPE_MEMBERS(X) \
  X(Computer, computer, Always)
struct ComputerEnvelope {
  VEL_JSON_MEMBERS(VEL_COMPUTER_ENVELOPE_MEMBERS)
};
VEL_JSON_RECORD(ComputerEnvelope, VEL_COMPUTER_ENVELOPE_MEMBERS)
VEL_JSON_CODEC(ComputerEnvelope)

#define VEL_COMPUTER_DELETION_ENVELOPE_MEMBERS(X) \
  X(bool, ok, Always)
struct ComputerDeletionEnvelope {
  VEL_JSON_MEMBERS(VEL_COMPUTER_DELETION_ENVELOPE_MEMBERS)
};
VEL_JSON_RECORD(ComputerDeletionEnvelope, VEL_COMPUTER_DELETION_ENVELOPE_MEMBERS)
VEL_JSON_CODEC(ComputerDeletionEnvelope)

}  // namespace

VEL_JSON_CODEC(Computer)
namespace shown {
VEL_JSON_CODEC(Computer)
}  // namespace shown
VEL_JSON_CODEC(ComputerUpdateRequest)

Result<json::List<shown::Computer>> Client::ListShownComputers() const {
  // Both listings request the same path and differ only in the record decoded.
  auto envelope = fetch<forlisting::ComputersEnvelope>("GET", organizationPath("computers"));
  if (!envelope) return std::unexpected(envelope.error());
  return std::move(envelope->computers);
}

Result<json::List<Computer>> Client::ListComputers() const {
  auto envelope = fetch<ComputersEnvelope>("GET", organizationPath("computers"));
  if (!envelope) return std::unexpected(envelope.error());
  return std::move(envelope->computers);
}

Result<Computer> Client::GetComputer(std::string_view id) const {
  // The whole list is fetched and searched for an exact id match. The noun "computer" and the id
  // go to firstWhere for its not-found result.
  return firstWhere(ListComputers(), [&](const Computer& c) { return c.id == id; }, "computer", id);
}

Result<Computer> Client::UpdateComputer(std::string_view id, const ComputerUpdateRequest& request) const {
  // The update request is encoded once and sent as the PATCH body.
  json::Value body = json::Encode(request);
  auto envelope =
      fetch<ComputerEnvelope>("PATCH", BuildPath("/my/computers/{}/update-computer", {{"computer id", id}}), &body);
  if (!envelope) return std::unexpected(envelope.error());
  return std::move(envelope->computer);
}

Result<void> Client::DeleteComputer(std::string_view id) const {
  // The envelope is decoded only to check the answer's shape; the value of ok is not looked at.
  auto envelope = fetch<ComputerDeletionEnvelope>("DELETE", BuildPath("/my/computers/{}", {{"computer id", id}}));
  if (!envelope) return std::unexpected(envelope.error());
  return {};
}

}  // namespace vel::velapi
