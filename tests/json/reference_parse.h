// The tree's former parser (scanner + nlohmann), kept as the reference of the
// differential tests.
#pragma once

#include <string_view>

#include "json/value.h"

namespace vel::json::reference {

Result<Value> ReferenceParse(std::string_view text);

}  // namespace vel::json::reference
