// The tool server over its line protocol: its answers, errors, limits and tools.
#include "mcpserver/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "json/value.h"
#include "mcpserver/server_fixture.h"

namespace vel::mcpserver::servertest {
namespace {

TEST_F(ServerTest, InitializeAnswer) {
  EXPECT_EQ(Ask(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
                R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18",)"
            R"("capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"velmora","version":"0.10.1"},)"
            R"("instructions":"Run \u003cvel login\u003e first."}})");
}

// A revision the server knows is answered as asked. Anything else is answered with the first
// case's revision: an unknown string, a number, or no protocolVersion at all.
TEST_F(ServerTest, ProtocolRevisions) {
  struct Case {
    const char* params;
    const char* answered;
  };
  const Case cases[] = {
      {R"({"protocolVersion":"2025-11-25"})", "2025-11-25"},
      {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
      {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
      {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
      {R"({"protocolVersion":"2024-10-07"})", "2025-11-25"},
      {R"({"protocolVersion":"2099-01-01"})", "2025-11-25"},
      {R"({"protocolVersion":20250618})", "2025-11-25"},
      {R"({})", "2025-11-25"},
  };
  for (const Case& c : cases) {
    // The params text is spliced in raw, so each case's params must be a whole JSON value.
    json::Value answer = MustParse(Ask(std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)") +
                                       c.params + "}"));
    const json::Value* result = answer.Find("result");
    ASSERT_NE(result, nullptr) << c.params;
    EXPECT_EQ(result->Find("protocolVersion")->AsString(), c.answered) << c.params;
  }
}

// Ids come back as spelled, not normalized: an integer too large for 64 bits keeps all its digits,
// and 1.5e3 does not turn into 1500.
TEST_F(ServerTest, IdsEchoedExactly) {
  // Before initialize on purpose: requests are served leniently.
  for (const char* id : {R"("abc")", R"("")", R"("a\"b\\c")", "7", "-1", "0", "1180591620717411303424", "1.5e3",
                         "12345678901234567890123456789"}) {
    // Pong builds the expected answer from the same id text, so any change in the id's spelling
    // fails the comparison.
    EXPECT_EQ(Ask(PingLine(id)), Pong(id));
  }
  // Equivalent spellings of one string come back in our escaping.
  EXPECT_EQ(Ask(PingLine(R"("\u0061<\u00e9")")), Pong("\"a\\u003c\u00e9\""));
}

// Not one of these lines may produce output. They are notifications (known or unknown, tools/list
// without an id, cancels for no live call or with no params), client responses, and blank or
// whitespace-only lines. The next line read must therefore be the ping's answer.
TEST_F(ServerTest, NotificationsNeverAnswered) {
  driver_->Send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  driver_->Send(R"({"jsonrpc":"2.0","method":"notifications/unknown","params":{}})");
  driver_->Send(R"({"jsonrpc":"2.0","method":"tools/list"})");
  driver_->Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}})");
  driver_->Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled"})");
  driver_->Send(R"({"jsonrpc":"2.0","method":"notifications/initialized","params":[]})");
  // A response from the client matches nothing and is ignored too.
  driver_->Send(R"({"jsonrpc":"2.0","id":5,"result":{}})");
  // A response with a null id and an error member is still a response and goes unanswered; it is
  // not treated as an invalid request.
  driver_->Send(R"({"jsonrpc":"2.0","id":null,"error":{"code":-1,"message":"x"}})");
  driver_->Send("");
  driver_->Send("   \r");
  EXPECT_EQ(Ask(PingLine("1")), Pong("1"));
}

// The codes are the JSON-RPC 2.0 ones: -32700 parse error, -32600 invalid request, -32601 method
// not found, -32602 invalid params.
TEST_F(ServerTest, ProtocolErrors) {
  struct Case {
    std::string line;
    std::string id;  // as echoed
    int code;
  };
  // The id is echoed only when the line is an object with a usable id. Parse failures,
  // non-objects, batches that are not accepted, and ids that are booleans, objects or null are all
  // answered with id null.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})", "1", -32601},
      {R"({"jsonrpc":"2.0","id":"s","method":"prompts/get","params":{}})", R"("s")", -32601},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping")", "null", -32700},
      {"not json", "null", -32700},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"ping"}])", "null", -32600},
      {"[]", "null", -32600},
      {"5", "null", -32600},
      {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", "null", -32600},
      {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", "null", -32600},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", "null", -32600},
      {R"({"id":3,"method":"ping"})", "3", -32600},
      {R"({"jsonrpc":"2.0","id":3,"method":7})", "3", -32600},
      {R"({"jsonrpc":"2.0","id":3})", "3", -32600},
      // Without an id only a well-formed request is a notification; the rest are answered with id null.
      {"{}", "null", -32600},
      {R"({"jsonrpc":"2.0"})", "null", -32600},
      {R"({"method":"notifications/initialized"})", "null", -32600},
      {R"({"jsonrpc":"1.0","method":"ping"})", "null", -32600},
      {R"({"jsonrpc":2.0,"method":"ping"})", "null", -32600},
      {R"({"jsonrpc":"2.0","method":1,"params":"bar"})", "null", -32600},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":7})", "null", -32600},
      // params, when given, is an object or an array.
      {R"({"jsonrpc":"2.0","id":5,"method":"ping","params":"x"})", "5", -32600},
      {R"({"jsonrpc":"2.0","id":6,"method":"tools/list","params":null})", "6", -32600},
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":true})", "7", -32600},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/call"})", "4", -32602},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"arguments":{}}})", "4", -32602},
      {CallLine("4", "no_such_tool"), "4", -32602},
  };
  // Every error answer must carry the id, an error object with an integer code and a string
  // message, and no result member.
  for (const Case& c : cases) {
    json::Value answer = MustParse(Ask(c.line));
    ASSERT_TRUE(answer.IsObject()) << c.line;
    EXPECT_EQ(Compact(*answer.Find("id")), c.id) << c.line;
    const json::Value* error = answer.Find("error");
    ASSERT_NE(error, nullptr) << c.line;
    EXPECT_EQ(json::ToInt64(*error->Find("code")), c.code) << c.line;
    EXPECT_TRUE(error->Find("message")->IsString()) << c.line;
    EXPECT_EQ(answer.Find("result"), nullptr) << c.line;
  }
  // Still serving.
  EXPECT_EQ(Ask(PingLine("9")), Pong("9"));
}

// With the limit set to 100 bytes, a line of exactly 100 bytes is served, and anything longer is
// refused with id null and the message naming the limit.
TEST(ServerLimits, OverlongLinesAreRefusedAndDropped) {
  auto probe = std::make_shared<Probe>();
  auto server = MakeServer(probe);
  server->SetMaxLineBytes(100);
  LineDriver driver(*server);
  const std::string tooLong = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"pad\":\"" + std::string(200, 'x') + "\"}";
  std::string atLimit = PingLine("2");
  // Inserts spaces before the ping's closing brace, 100 minus its length of them, so the line is
  // exactly 100 bytes and still valid JSON.
  atLimit.insert(atLimit.size() - 1, std::string(100 - atLimit.size(), ' '));
  ASSERT_EQ(atLimit.size(), 100u);
  auto refusal = [](const std::string& line) {
    json::Value answer = MustParse(line);
    EXPECT_EQ(Compact(*answer.Find("id")), "null");
    EXPECT_EQ(json::ToInt64(*answer.Find("error")->Find("code")), -32600);
    EXPECT_EQ(answer.Find("error")->Find("message")->AsString(), "Invalid Request: message longer than 100 bytes");
  };
  driver.Send(tooLong);
  refusal(driver.Next().value_or(""));
  driver.Send(atLimit);
  EXPECT_EQ(driver.Next().value_or(""), Pong("2"));
  // The 101 spaces are refused even though blank lines are otherwise ignored, so the length check
  // comes before any look at the content.
  driver.Send(std::string(101, ' '));
  refusal(driver.Next().value_or(""));
  // The dropped rest ends at its newline; the next message in the same piece is served.
  for (int i = 0; i < 30; ++i) driver.SendRaw(std::string(10, 'z'));
  driver.Send("zz\n" + PingLine("3"));
  refusal(driver.Next().value_or(""));
  EXPECT_EQ(driver.Next().value_or(""), Pong("3"));
  // Arriving in pieces, and cut off by the end of input.
  for (int i = 0; i < 30; ++i) driver.SendRaw(std::string(10, 'y'));
  driver.CloseInput();
  refusal(driver.Next().value_or(""));
  ASSERT_TRUE(driver.WaitDone(2s).has_value());
}

// A message nested to the parser's limit is served (its tree walked and freed
// on the reading and tool threads); one level more is a parse error.
TEST_F(ServerTest, NestingAtTheLimitIsServedDeeperIsAParseError) {
  // n opening brackets and n closing ones make n levels of empty arrays.
  auto arrays = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  // Request object, params object, then the arrays.
  auto ping = [&](std::size_t depth) {
    // The request object and the params object are two levels, so depth - 2 arrays bring the whole
    // message to exactly depth levels.
    return R"({"jsonrpc":"2.0","id":7,"method":"ping","params":{"p":)" + arrays(depth - 2) + "}}";
  };
  // Request, params, arguments, then the arrays.
  auto call = [&](std::size_t depth) {
    // Here the request, params and arguments objects take three levels, so depth - 3 arrays bring
    // the whole message to exactly depth levels.
    return CallLine("8", "echo", R"({"text":"hi","n":)" + arrays(depth - 3) + "}");
  };
  struct Case {
    std::string line;
    int code;  // 0: answered without a protocol error
  };
  const Case cases[] = {
      {ping(json::kMaxNestingDepth), 0},
      {ping(json::kMaxNestingDepth + 1), -32700},
      {call(json::kMaxNestingDepth), 0},
      {call(json::kMaxNestingDepth + 1), -32700},
  };
  // At the limit the message parses and gets a result, both for a ping and for a tool call that
  // walks its arguments. One level more is a parse error whose message names the depth.
  for (const Case& c : cases) {
    json::Value answer = MustParse(Ask(c.line));
    const json::Value* error = answer.Find("error");
    if (c.code == 0) {
      EXPECT_EQ(error, nullptr) << Compact(answer);
      EXPECT_NE(answer.Find("result"), nullptr);
    } else {
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(json::ToInt64(*error->Find("code")), c.code);
      EXPECT_TRUE(error->Find("message")->AsString().ends_with("nested deeper than 1000 levels"))
          << error->Find("message")->AsString();
    }
  }
  EXPECT_EQ(Ask(PingLine("9")), Pong("9"));
}

// Tools are listed in registration order. Registering "bare" again keeps its second place but
// takes the new description, and the count stays three.
TEST(ServerTools, ListInRegistrationOrderWithoutNulls) {
  Server s("velmora", "1.0.0", "");
  s.AddTool<EchoInput>("echo", "Echo the text.", [](const CallContext&, const EchoInput&) { return CallResult{}; });
  s.AddTool<Empty>("bare", "", [](const CallContext&, const Empty&) { return CallResult{}; });
  s.AddTool<Empty>("zeta", "Last.", [](const CallContext&, const Empty&) { return CallResult{}; });
  // Registering a name again replaces the tool in its place.
  s.AddTool<Empty>("bare", "Bare.", [](const CallContext&, const Empty&) { return CallResult{}; });
  LineDriver d(s);
  // The optional n has the type ["integer","null"] and is left out of required, and every schema
  // sets additionalProperties to false. A tool without fields gets no properties key.
  const std::string want =
      R"({"jsonrpc":"2.0","id":2,"result":{"tools":[)"
      R"({"name":"echo","description":"Echo the text.","inputSchema":{"type":"object","properties":{)"
      R"("text":{"type":"string","description":"what to echo"},"n":{"type":["integer","null"]}},)"
      R"("required":["text"],"additionalProperties":false}},)"
      R"({"name":"bare","description":"Bare.","inputSchema":{"type":"object","additionalProperties":false}},)"
      R"({"name":"zeta","description":"Last.","inputSchema":{"type":"object","additionalProperties":false}}]}})";
  d.Send(R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}})");
  EXPECT_EQ(d.Next().value_or(""), want);
  // A null cursor is treated the same as no cursor, and the same whole list comes back.
  d.Send(R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":null}})");
  EXPECT_EQ(d.Next().value_or(""), want);
  // Empty instructions are left out of the initialize answer.
  d.Send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})");
  // The server was built with empty instructions, so the instructions key is absent rather than an
  // empty string.
  EXPECT_EQ(MustParse(d.Next().value_or("")).Find("result")->Find("instructions"), nullptr);
  ASSERT_EQ(s.Tools().size(), 3u);
  EXPECT_EQ(s.Tools()[1].description, "Bare.");
}

// The list comes whole, in one page: a cursor is never issued, so any the
// client sends is refused as invalid params; no cursor, or null, is the list.
TEST_F(ServerTest, CursorsNeverIssuedAreInvalidParams) {
  // Any cursor that is not null is refused with invalid params, whether it is a string, a number
  // or an object.
  struct Case {
    const char* params;
    int code;  // 0: the list
  };
  const Case cases[] = {
      {R"({"cursor":"x"})", -32602},
      {R"({"cursor":""})", -32602},
      {R"({"cursor":"eyJwYWdlIjoyfQ=="})", -32602},
      {R"({"cursor":5})", -32602},
      {R"({"cursor":{}})", -32602},
      {R"({"cursor":null})", 0},
      {R"({})", 0},
      {nullptr, 0},
  };
  for (const Case& c : cases) {
    std::string line = R"({"jsonrpc":"2.0","id":3,"method":"tools/list")";
    // The nullptr case sends no params key at all, which also yields the full list.
    if (c.params != nullptr) line += std::string(R"(,"params":)") + c.params;
    json::Value answer = MustParse(Ask(line + "}"));
    SCOPED_TRACE(line);
    EXPECT_EQ(Compact(*answer.Find("id")), "3");
    if (c.code == 0) {
      ASSERT_NE(answer.Find("result"), nullptr);
      EXPECT_NE(answer.Find("result")->Find("tools"), nullptr);
      continue;
    }
    ASSERT_NE(answer.Find("error"), nullptr);
    EXPECT_EQ(json::ToInt64(*answer.Find("error")->Find("code")), c.code);
    EXPECT_EQ(answer.Find("result"), nullptr);
  }
}

// Each answer of a batch, by its id, in a set: the answers of a batch come in
// the order their work ends.
std::multiset<std::string> BatchAnswers(const std::string& line) {
  // The compact form of each answer goes into a multiset, so a batch compares equal whatever order
  // its answers come in. Duplicates still count: two identical refusals must both appear.
  json::Value answer = MustParse(line);
  std::multiset<std::string> out;
  EXPECT_TRUE(answer.IsArray()) << line;
  if (!answer.IsArray()) return out;
  for (const json::Value& a : answer.Items()) out.insert(Compact(a));
  return out;
}

// A session that agreed on 2025-03-26, the one revision with JSON-RPC
// batches, has them: one array of the answers, none for notifications, an
// empty batch an invalid request. Any other revision, or none yet, refuses them.
TEST_F(ServerTest, BatchesForTheRevisionThatHasThem) {
  const std::string pong1 = Pong("1"), pong2 = Pong("2");
  const std::string initialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
  struct Case {
    const char* name;
    std::string batch;
    // An empty set stands for a batch that must produce no output line at all.
    std::multiset<std::string> answers;  // empty: no answer at all
  };
  const std::vector<Case> cases = {
      {"two requests", "[" + PingLine("1") + "," + PingLine("2") + "]", {pong1, pong2}},
      {"a notification gets no answer", "[" + initialized + "," + PingLine("1") + "]", {pong1}},
      {"notifications alone: nothing", "[" + initialized + "," + initialized + "]", {}},
      {"tool calls run and answer inside the batch",
       "[" + CallLine("4", "echo", R"({"text":"hi"})") + "," + CallLine("5", "fail") + "," + PingLine("1") + "]",
       {R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":"hi"}],"structuredContent":{"text":"hi"}}})",
        R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":"it broke"}],"isError":true}})", pong1}},
      {"a bad member is answered on its own",
       "[5," + PingLine("1") + R"(,{"jsonrpc":"2.0","id":6,"method":"nope"},[])" + "]",
       {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: a message must be an object"}})",
        pong1,
        R"({"jsonrpc":"2.0","id":6,"error":{"code":-32601,"message":"Method not found: \"nope\""}})",
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: a message must be an object"}})"}},
  };
  // Batches are accepted only after the session has agreed on this revision; the later loop shows
  // that agreeing on another one refuses them again.
  EXPECT_EQ(MustParse(Ask(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})"))
                .Find("result")
                ->Find("protocolVersion")
                ->AsString(),
            "2025-03-26");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driver_->Send(c.batch);
    // With no answer expected, the ping sent next must be answered first, which shows the batch
    // wrote nothing.
    if (c.answers.empty()) {
      // Nothing came before the answer to a request sent after it.
      EXPECT_EQ(Ask(PingLine("9")), Pong("9"));
      continue;
    }
    // All the answers of one batch come back as a single array on one line.
    EXPECT_EQ(BatchAnswers(Next()), c.answers);
  }
  // An empty batch is one invalid request, answered alone.
  EXPECT_EQ(Ask("[]"), R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: an empty batch"}})");

  const std::string refused =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: batches are not supported"}})";
  // Each initialize in the same session replaces the agreed revision. After it, even an empty
  // batch gets the not-supported refusal rather than the empty-batch error.
  for (const char* revision : {"2025-11-25", "2025-06-18", "2024-11-05", "2099-01-01"}) {
    SCOPED_TRACE(revision);
    Ask(std::string(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":")") + revision +
        R"("}})");
    EXPECT_EQ(Ask("[" + PingLine("1") + "," + PingLine("2") + "]"), refused);
    EXPECT_EQ(Ask("[]"), refused);
  }
}

// Only an object becomes structuredContent; arrays and null leave the text alone. Tool errors and
// failed argument validation are tool results with isError set. A handler that throws, or asks to
// end the process, becomes a -32603 error carrying the reason.
TEST_F(ServerTest, CallResults) {
  struct Case {
    std::string line;
    std::string want;
  };
  const Case cases[] = {
      {CallLine("1", "echo", R"({"text":"hi","n":3})"),
       R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"hi"}],)"
       R"("structuredContent":{"text":"hi","n":3}}})"},
      // Arrays and null are no structured content: the text stands alone.
      {CallLine("2", "list"), R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"[]"}]}})"},
      {CallLine("3", "nothing"), R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"null"}]}})"},
      {CallLine("4", "fail"),
       R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":"it broke"}],"isError":true}})"},
      // Absent or null arguments count as {}.
      {CallLine("5", "list", "null"),
       R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":"[]"}]}})"},
      {CallLine("6", "echo"),
       R"({"jsonrpc":"2.0","id":6,"result":{"content":[{"type":"text","text":)"
       R"("validating \"arguments\": missing required property \"text\""}],"isError":true}})"},
      {CallLine("7", "echo", R"({"text":"a","n":1.5})"),
       R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":)"
       R"("validating \"arguments\": property \"n\": 1.5 is not a whole number"}],"isError":true}})"},
      {CallLine("8", "list", R"({"x":1})"),
       R"({"jsonrpc":"2.0","id":8,"result":{"content":[{"type":"text","text":)"
       R"("validating \"arguments\": unexpected property \"x\""}],"isError":true}})"},
      {CallLine("9", "list", R"([1])"),
       R"({"jsonrpc":"2.0","id":9,"result":{"content":[{"type":"text","text":)"
       R"("validating \"arguments\": got array, want object"}],"isError":true}})"},
      {CallLine("10", "throws"),
       R"({"jsonrpc":"2.0","id":10,"error":{"code":-32603,"message":"Internal error: bad state"}})"},
      {CallLine("11", "exits"),
       R"({"jsonrpc":"2.0","id":11,"error":{"code":-32603,)"
       R"x("message":"Internal error: the call asked to end the process (status 3)"}})x"},
  };
  // Each answer is compared whole, so the key order and the escaping in the output are fixed too.
  for (const Case& c : cases) EXPECT_EQ(Ask(c.line), c.want);
}

TEST_F(ServerTest, ValidationStopsTheHandler) {
  // The rejected arguments are: text missing, an unknown property, text as a number, n beyond the
  // 64-bit range, and n as a string.
  for (const char* args : {R"({})", R"({"text":"a","x":1})", R"({"text":5})", R"({"text":"a","n":1e30})",
                           R"({"text":"a","n":"1"})"}) {
    std::string answer = Ask(CallLine("1", "count", args));
    EXPECT_NE(answer.find(R"("text":"validating \"arguments\": )"), std::string::npos) << answer;
    EXPECT_NE(answer.find(R"("isError":true)"), std::string::npos) << answer;
  }
  // The smallest 64-bit integer passes validation and reaches the handler unchanged.
  EXPECT_EQ(Ask(CallLine("2", "count", R"({"text":"a","n":-9223372036854775808})")),
            R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"a -9223372036854775808"}]}})");
  // The five rejected calls never entered count, so the started counter stays at one.
  EXPECT_EQ(probe_->started, 1);  // only the valid call reached the handler
}

}  // namespace
}  // namespace vel::mcpserver::servertest
