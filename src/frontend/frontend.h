// The rules both front ends apply the same way: the organization a call
// addresses, a new project's memberships, optional request members and the
// confirmation of a deletion. Each front end gives its own wording where the
// user sees it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/record.h"
#include "velapi/client.h"
#include "velapi/records_projects.h"

namespace vel::frontend {

// The given organization, else the one of the client's credentials; possibly
// empty, left for the backend to judge.
std::string CurrentOrgID(const velapi::Client& client, std::string_view given = {});

// The memberships as given, or the current user as maintainer when none are given.
Result<json::List<velapi::ProjectMembershipAssignment>> EnsureProjectMemberships(
    const velapi::Client& client, json::List<velapi::ProjectMembershipAssignment> memberships);

// An optional request member: absent when the text is empty.
std::optional<std::string> NonEmpty(std::string_view text);

// Nothing when confirmed, else "refusing to <action> without <confirmation>",
// where the confirmation names the front end's own way to give it. Checked
// before any credentials are read, so a refused call reaches no server.
Result<void> RequireConfirmation(bool confirmed, std::string_view action, std::string_view confirmation);

}  // namespace vel::frontend
