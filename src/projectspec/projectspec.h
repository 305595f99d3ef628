// The demo project template: a ready-made create request for `projects
// create --from-json`, also handed to agents by the tool server.
#pragma once

#include <string>

#include "core/error.h"
#include "velapi/records_projects.h"

namespace vel::projectspec {

// A new demo project on every call: 17 repositories covering every kind of
// component, or 4 with minimal. Memberships are left empty for the caller.
velapi::ProjectCreateRequest DemoCreateRequest(bool minimal);

// DemoCreateRequest written as JSON, two spaces per level, no final newline.
Result<std::string> DemoJSON(bool minimal);

}  // namespace vel::projectspec
