// The protocol side of the tool-server tests: parsing answers, building
// tools/call requests and reading their results the way an agent does.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "json/value.h"
#include "mcpserver/line_driver.h"

namespace vel::mcpserver::testing {

inline json::Value MustParse(const std::string& text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

inline std::string Compact(const json::Value& v) { return json::Write(v, json::WriteOptions{.indent = 0}); }

// A tools/call request line; `args` is the arguments' JSON, left out when empty.
inline std::string CallLine(const std::string& id, const std::string& tool, const std::string& args = "") {
  std::string params = R"({"name":")" + tool + "\"";
  if (!args.empty()) params += R"(,"arguments":)" + args;
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":)" + params + "}}";
}

// The result of one tools/call as the agent receives it.
struct ToolAnswer {
  bool isError = false;
  std::string text;
  std::optional<json::Value> structured;
};

// Sends one tools/call and reads its result, which must have one content item.
inline ToolAnswer CallTool(LineDriver& d, int id, const std::string& tool, const std::string& args,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  d.Send(CallLine(std::to_string(id), tool, args));
  ToolAnswer a;
  auto line = d.Next(timeout);
  if (!line) {
    ADD_FAILURE() << tool << ": no answer";
    return a;
  }
  json::Value msg = MustParse(*line);
  const json::Value* result = msg.Find("result");
  if (result == nullptr) {
    ADD_FAILURE() << tool << ": protocol error " << *line;
    return a;
  }
  const json::Value* isError = result->Find("isError");
  a.isError = isError != nullptr && isError->AsBool();
  const json::Value* content = result->Find("content");
  EXPECT_TRUE(content != nullptr && content->Size() == 1) << *line;
  if (content != nullptr && content->Size() == 1) a.text = content->Items()[0].Find("text")->AsString();
  if (const json::Value* s = result->Find("structuredContent")) a.structured = *s;
  return a;
}

}  // namespace vel::mcpserver::testing
