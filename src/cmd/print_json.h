#pragma once

#include "json/record.h"

namespace vel::cmd {

template <class T>
Result<void> printJSON(const Deps& deps, const T& value) {
  json::WriteOptions opts;
  opts.indent = 2;
  opts.finalNewline = true;
  return printJSONText(deps, json::Marshal(value, opts));
}

}  // namespace vel::cmd
