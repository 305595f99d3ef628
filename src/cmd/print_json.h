// The commands' JSON output (--json): records and values as one document on
// standard output.
#pragma once

#include <string>

#include "cmd/handler.h"
#include "core/error.h"
#include "json/record.h"

namespace vel::cmd {

// Writes the value as one JSON document (two-space indentation) and a newline.
template <class T>
Result<void> printJSON(const Deps& deps, const T& value) {
  json::WriteOptions opts;
  opts.indent = 2;
  opts.finalNewline = true;
  return printJSONText(deps, json::Marshal(value, opts));
}

}  // namespace vel::cmd
