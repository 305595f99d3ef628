// Pieces of the package that its tests reach directly.
#pragma once

#include <string>
#include <string_view>

#include "velapi/records_provisioning.h"

namespace vel::provisioning::detail {

// Whether the provision is the setup of the entity: same API subject, and the
// entity id, the server's credential id, the workspace id or (ignoring case)
// the UI anchor id equals the id.
bool matchesPending(std::string_view apiSubject, std::string_view entityId, const velapi::PendingProvision& p);

// "project" for every subject outside the table, so messages always read well.
std::string subjectLabel(std::string_view subject);

}  // namespace vel::provisioning::detail
