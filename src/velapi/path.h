// Request paths: ids are percent-encoded as single path segments, and a
// segment that would change the path's shape is refused before any request.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"

namespace vel::velapi {

// Percent-encodes s as one path segment: letters, digits and - _ . ~ $ & + : = @
// stay; every other byte, the slash included, becomes %XX (upper-case hex).
std::string PathEscape(std::string_view s);

// Refuses a segment that is empty, "." or "..", which would address another
// resource than the one named (what names the value in the error).
Result<void> CheckSegment(std::string_view what, std::string_view value);

// The identity of the refusal of an empty "organization id": a sign-in with
// only an organization slug stores none, and the command line and the tool
// server each follow the refusal with the way out in their own terms.
inline constexpr const char* kEmptyOrganizationIDCode = "velapi.empty_organization_id";

// One argument of a path pattern: what it is (for errors) and its value.
struct PathArg {
  std::string_view what;
  std::string_view value;
};

// Fills each "{}" of pattern with the next argument, checked and escaped.
Result<std::string> BuildPath(std::string_view pattern, std::initializer_list<PathArg> args);

}  // namespace vel::velapi
