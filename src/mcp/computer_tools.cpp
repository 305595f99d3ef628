// Developer computers of the current organization.
#include <optional>
#include <string>

#include "mcp/shared_inputs.h"
#include "mcp/tools.h"
#include "velapi/records_computers.h"

namespace vel::mcp {
namespace {

struct computerIDInput {
  std::string ComputerID;
};
// The only input is computerId, marked Required.
VEL_MCP_INPUT(computerIDInput, VEL_MCP_FIELD("computerId", ComputerID, Required))

// The request's members, by its names and types: X(member, presence, description).
#define COMPUTER_UPDATE_MEMBERS(X) X(displayName, Optional, "") X(remoteDevEnabled, Optional, "")
struct computerUpdateInput {
  std::string ComputerID;
  // Mirrors the request's members listed in COMPUTER_UPDATE_MEMBERS, so the input stays in step
  // with velapi::ComputerUpdateRequest.
  VEL_MCP_MIRROR_MEMBERS(velapi::ComputerUpdateRequest, COMPUTER_UPDATE_MEMBERS)
};
VEL_MCP_INPUT(computerUpdateInput,
  VEL_MCP_FIELD("computerId", ComputerID, Required) COMPUTER_UPDATE_MEMBERS(VEL_MCP_MIRROR_FIELD))

struct computerDeleteInput {
  std::string ComputerID;
  // Defaults to false, so a call that does not set confirm is refused by RequireConfirmation.
  bool Confirm = false;
};
VEL_MCP_INPUT(computerDeleteInput,
  VEL_MCP_FIELD("computerId", ComputerID, Required),
  VEL_MCP_FIELD("confirm", Confirm, Required))

using mcpserver::CallContext;
using mcpserver::CallResult;

// Each handler stops at the first failure, whether from getting a client or from the API call, and
// returns it through toolError; only the final result reaches toolSuccess.
CallResult computersList(const Deps& deps, const CallContext&, const emptyInput&) {
  auto client = requireClient(deps);
  if (!client) return toolError(client.error());
  auto computers = client->ListComputers();
  if (!computers) return toolError(computers.error());
  return toolSuccess(*computers);
}

CallResult computersGet(const Deps& deps, const CallContext&, const computerIDInput& in) {
  auto client = requireClient(deps);
  if (!client) return toolError(client.error());
  auto computer = client->GetComputer(in.ComputerID);
  if (!computer) return toolError(computer.error());
  return toolSuccess(*computer);
}

CallResult computersUpdate(const Deps& deps, const CallContext&, const computerUpdateInput& in) {
  // The id is checked before a client is requested, so a bad id is reported even when no client
  // can be had.
  if (auto ok = requirePathID("computerId", in.ComputerID); !ok) return toolError(ok.error());
  auto client = requireClient(deps);
  if (!client) return toolError(client.error());
  // Only what the agent gave is sent; a given false switches remote development off.
  velapi::ComputerUpdateRequest request;
  // Expands to one MCP_COPY_MIRRORED step per member listed in COMPUTER_UPDATE_MEMBERS, namely
  // displayName and remoteDevEnabled.
  COMPUTER_UPDATE_MEMBERS(MCP_COPY_MIRRORED)
  auto computer = client->UpdateComputer(in.ComputerID, request);
  if (!computer) return toolError(computer.error());
  return toolSuccess(*computer);
}

CallResult computersDelete(const Deps& deps, const CallContext&, const computerDeleteInput& in) {
  // Confirmation is checked first, so a call without confirm=true is refused before the id or the
  // client is looked at.
  if (auto ok = RequireConfirmation(in.Confirm, "delete computer", kConfirmation); !ok) return toolError(ok.error());
  if (auto ok = requirePathID("computerId", in.ComputerID); !ok) return toolError(ok.error());
  auto client = requireClient(deps);
  if (!client) return toolError(client.error());
  if (auto ok = client->DeleteComputer(in.ComputerID); !ok) return toolError(ok.error());
  // The answer is built here from the deletion flag and the id that was given.
  return toolSuccess(answerMap{{"deleted", true}, {"computerId", in.ComputerID}});
}

}  // namespace

// Registers four tools; each addTool call pairs a tool name and description with the input type
// that its handler reads.
void registerComputerTools(mcpserver::Server& server, const Deps& deps) {
  addTool<emptyInput>(server, deps, "platform_computers_list", "List developer computers.", computersList);
  addTool<computerIDInput>(server, deps, "platform_computers_get", "Get developer computer details.", computersGet);
  addTool<computerUpdateInput>(server, deps,
      "platform_computers_update", "Update a developer computer.", computersUpdate);
  addTool<computerDeleteInput>(server, deps, "platform_computers_delete",
                                      "Delete a developer computer. Requires confirm=true.", computersDelete);
}

}  // namespace vel::mcp
