#include "mcpserver/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/context.h"
#include "json/value.h"
#include "mcpserver/line_driver.h"
#include "mcpserver/protocol.h"

// A namespace of its own beside the schema tests, which name their records alike.
namespace vel::mcpserver::servertest {
namespace {

using namespace std::chrono_literals;
using testing::LineDriver;

struct EchoInput {
  std::string Text;
  std::optional<std::int64_t> N;
};
VEL_MCP_INPUT(EchoInput, VEL_MCP_FIELD("text", Text, Required, "what to echo"), VEL_MCP_FIELD("n", N, Optional))

struct Empty {};
VEL_MCP_INPUT(Empty)

using testing::CallLine;
using testing::Compact;
using testing::MustParse;

std::string PingLine(const std::string& id) { return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})"; }

std::string Pong(const std::string& id) { return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{}})"; }

// Shared with handlers by pointer, so that a handler still running after a test cannot outlive it.
struct Probe {
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  int finished = 0;
  bool sawCancel = false;
  bool release = false;
  std::vector<std::thread::id> callThreads;

  template <class Pred>
  bool Await(Pred pred, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, timeout, [&] { return pred(*this); });
  }
  void Update(const std::function<void(Probe&)>& f) {
    {
      std::lock_guard<std::mutex> lock(mu);
      f(*this);
    }
    cv.notify_all();
  }
};

CallResult Text(std::string text) {
  CallResult r;
  r.content.push_back(Content{std::move(text)});
  return r;
}

// A server with tools for every path: plain answers, shapes of structured
// content, a call that waits on its cancellation and one that ignores it.
std::unique_ptr<Server> MakeServer(const std::shared_ptr<Probe>& probe) {
  auto s = std::make_unique<Server>("velmora", "0.10.1", "Run <vel login> first.");
  s->AddTool<EchoInput>("echo", "Echo the text.", [](const CallContext&, const EchoInput& in) {
    CallResult r = Text(in.Text);
    json::Value v = json::Value::Object();
    v.Set("text", in.Text);
    if (in.N) v.Set("n", *in.N);
    r.structured = std::move(v);
    return r;
  });
  s->AddTool<EchoInput>("count", "", [probe](const CallContext&, const EchoInput& in) {
    probe->Update([](Probe& p) { p.started++; });
    return Text(in.Text + " " + std::to_string(in.N.value_or(0)));
  });
  s->AddTool<Empty>("where", "", [probe](const CallContext&, const Empty&) {
    probe->Update([](Probe& p) { p.callThreads.push_back(std::this_thread::get_id()); });
    return Text("here");
  });
  s->AddTool<Empty>("list", "", [](const CallContext&, const Empty&) {
    CallResult r = Text("[]");
    r.structured = json::Value::Array();
    return r;
  });
  s->AddTool<Empty>("nothing", "", [](const CallContext&, const Empty&) {
    CallResult r = Text("null");
    r.structured = json::Value();
    return r;
  });
  s->AddTool<Empty>("fail", "", [](const CallContext&, const Empty&) { return ErrorResult("it broke"); });
  s->AddTool<Empty>("throws", "", [](const CallContext&, const Empty&) -> CallResult {
    throw std::runtime_error("bad state");
  });
  // A tool thread that asks to end the process must not take the server down with it.
  s->AddTool<Empty>("exits", "", [](const CallContext&, const Empty&) -> CallResult { core::Exit(3); });
  s->AddTool<Empty>("wait", "", [probe](const CallContext& ctx, const Empty&) {
    probe->Update([](Probe& p) { p.started++; });
    bool cancelled = ctx.WaitFor(30s);
    probe->Update([&](Probe& p) {
      p.sawCancel = cancelled;
      p.finished++;
    });
    return Text(cancelled ? "stopped" : "waited");
  });
  s->AddTool<Empty>("brief", "", [](const CallContext& ctx, const Empty&) {
    return Text(ctx.WaitFor(300ms) ? "stopped" : "waited");
  });
  s->AddTool<Empty>("stubborn", "", [probe](const CallContext&, const Empty&) {
    probe->Update([](Probe& p) { p.started++; });
    probe->Await([](Probe& p) { return p.release; }, 30s);
    probe->Update([](Probe& p) { p.finished++; });
    return Text("done");
  });
  return s;
}

class ServerTest : public ::testing::Test {
 protected:
  std::shared_ptr<Probe> probe_ = std::make_shared<Probe>();
  std::unique_ptr<Server> server_ = MakeServer(probe_);
  std::unique_ptr<LineDriver> driver_ = std::make_unique<LineDriver>(*server_);

  std::string Next() {
    auto line = driver_->Next();
    EXPECT_TRUE(line.has_value()) << "no answer";
    return line.value_or("");
  }
  // Sends a request and returns its one answer line.
  std::string Ask(const std::string& line) {
    driver_->Send(line);
    return Next();
  }
  void TearDown() override {
    // Let anything still blocked end, so no handler outlives the test's view of it.
    probe_->Update([](Probe& p) { p.release = true; });
  }
};

TEST_F(ServerTest, InitializeAnswer) {
  EXPECT_EQ(Ask(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
                R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18",)"
            R"("capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"velmora","version":"0.10.1"},)"
            R"("instructions":"Run \u003cvel login\u003e first."}})");
}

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
    json::Value answer = MustParse(Ask(std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)") +
                                       c.params + "}"));
    const json::Value* result = answer.Find("result");
    ASSERT_NE(result, nullptr) << c.params;
    EXPECT_EQ(result->Find("protocolVersion")->AsString(), c.answered) << c.params;
  }
}

TEST_F(ServerTest, IdsEchoedExactly) {
  // Before initialize on purpose: requests are served leniently.
  for (const char* id : {R"("abc")", R"("")", R"("a\"b\\c")", "7", "-1", "0", "1180591620717411303424", "1.5e3",
                         "12345678901234567890123456789"}) {
    EXPECT_EQ(Ask(PingLine(id)), Pong(id));
  }
  // Equivalent spellings of one string come back in our escaping.
  EXPECT_EQ(Ask(PingLine(R"("\u0061<\u00e9")")), Pong("\"a\\u003c\u00e9\""));
}

TEST_F(ServerTest, NotificationsNeverAnswered) {
  driver_->Send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  driver_->Send(R"({"jsonrpc":"2.0","method":"notifications/unknown","params":{}})");
  driver_->Send(R"({"jsonrpc":"2.0","method":"tools/list"})");
  driver_->Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}})");
  driver_->Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled"})");
  driver_->Send(R"({"jsonrpc":"1.0","method":"ping"})");
  // A response from the client matches nothing and is ignored too.
  driver_->Send(R"({"jsonrpc":"2.0","id":5,"result":{}})");
  driver_->Send(R"({"jsonrpc":"2.0","id":null,"error":{"code":-1,"message":"x"}})");
  driver_->Send("");
  driver_->Send("   \r");
  EXPECT_EQ(Ask(PingLine("1")), Pong("1"));
}

TEST_F(ServerTest, ProtocolErrors) {
  struct Case {
    std::string line;
    std::string id;  // as echoed
    int code;
  };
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
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/call"})", "4", -32602},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"arguments":{}}})", "4", -32602},
      {CallLine("4", "no_such_tool"), "4", -32602},
  };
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

TEST(ServerLimits, OverlongLinesAreRefusedAndDropped) {
  auto probe = std::make_shared<Probe>();
  auto server = MakeServer(probe);
  server->SetMaxLineBytes(100);
  LineDriver driver(*server);
  const std::string tooLong = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"pad\":\"" + std::string(200, 'x') + "\"}";
  std::string atLimit = PingLine("2");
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
  auto arrays = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  // Request object, params object, then the arrays.
  auto ping = [&](std::size_t depth) {
    return R"({"jsonrpc":"2.0","id":7,"method":"ping","params":{"p":)" + arrays(depth - 2) + "}}";
  };
  // Request, params, arguments, then the arrays.
  auto call = [&](std::size_t depth) {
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
  for (const Case& c : cases) {
    json::Value answer = MustParse(Ask(c.line));
    const json::Value* error = answer.Find("error");
    if (c.code == 0) {
      EXPECT_EQ(error, nullptr) << Compact(answer);
      EXPECT_NE(answer.Find("result"), nullptr);
    } else {
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(json::ToInt64(*error->Find("code")), c.code);
      EXPECT_TRUE(error->Find("message")->AsString().ends_with("exceeded max nesting depth"))
          << error->Find("message")->AsString();
    }
  }
  EXPECT_EQ(Ask(PingLine("9")), Pong("9"));
}

TEST(ServerTools, ListInRegistrationOrderWithoutNulls) {
  Server s("velmora", "1.0.0", "");
  s.AddTool<EchoInput>("echo", "Echo the text.", [](const CallContext&, const EchoInput&) { return CallResult{}; });
  s.AddTool<Empty>("bare", "", [](const CallContext&, const Empty&) { return CallResult{}; });
  s.AddTool<Empty>("zeta", "Last.", [](const CallContext&, const Empty&) { return CallResult{}; });
  // Registering a name again replaces the tool in its place.
  s.AddTool<Empty>("bare", "Bare.", [](const CallContext&, const Empty&) { return CallResult{}; });
  LineDriver d(s);
  const std::string want =
      R"({"jsonrpc":"2.0","id":2,"result":{"tools":[)"
      R"({"name":"echo","description":"Echo the text.","inputSchema":{"type":"object","properties":{)"
      R"("text":{"type":"string","description":"what to echo"},"n":{"type":["integer","null"]}},)"
      R"("required":["text"],"additionalProperties":false}},)"
      R"({"name":"bare","description":"Bare.","inputSchema":{"type":"object","additionalProperties":false}},)"
      R"({"name":"zeta","description":"Last.","inputSchema":{"type":"object","additionalProperties":false}}]}})";
  d.Send(R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}})");
  EXPECT_EQ(d.Next().value_or(""), want);
  d.Send(R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":"x"}})");
  EXPECT_EQ(d.Next().value_or(""), want);
  // Empty instructions are left out of the initialize answer.
  d.Send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})");
  EXPECT_EQ(MustParse(d.Next().value_or("")).Find("result")->Find("instructions"), nullptr);
  ASSERT_EQ(s.Tools().size(), 3u);
  EXPECT_EQ(s.Tools()[1].description, "Bare.");
}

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
  for (const Case& c : cases) EXPECT_EQ(Ask(c.line), c.want);
}

TEST_F(ServerTest, ValidationStopsTheHandler) {
  for (const char* args : {R"({})", R"({"text":"a","x":1})", R"({"text":5})", R"({"text":"a","n":1e30})",
                           R"({"text":"a","n":"1"})"}) {
    std::string answer = Ask(CallLine("1", "count", args));
    EXPECT_NE(answer.find(R"("text":"validating \"arguments\": )"), std::string::npos) << answer;
    EXPECT_NE(answer.find(R"("isError":true)"), std::string::npos) << answer;
  }
  EXPECT_EQ(Ask(CallLine("2", "count", R"({"text":"a","n":-9223372036854775808})")),
            R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"a -9223372036854775808"}]}})");
  EXPECT_EQ(probe_->started, 1);  // only the valid call reached the handler
}

TEST_F(ServerTest, SlowCallDoesNotBlockOthers) {
  driver_->Send(CallLine("1", "stubborn"));
  ASSERT_TRUE(probe_->Await([](Probe& p) { return p.started == 1; }));
  EXPECT_TRUE(Ask(CallLine("2", "echo", R"({"text":"fast"})")).starts_with(R"({"jsonrpc":"2.0","id":2,"result")"));
  EXPECT_EQ(Ask(PingLine("3")), Pong("3"));
  probe_->Update([](Probe& p) { p.release = true; });
  EXPECT_EQ(Next(), R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"done"}]}})");
}

// A quick call ends on the thread that read it, which then reads on: no
// other thread wakes for it. (Only a call that lasts passes reading on.)
TEST_F(ServerTest, QuickCallsStayOnTheReadingThread) {
  constexpr int kCalls = 20;
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_EQ(Ask(CallLine(std::to_string(i), "where")),
              R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"result":{"content":[{"type":"text","text":"here"}]}})");
  }
  int same = 0;
  for (int i = 1; i < kCalls; ++i) same += probe_->callThreads[i] == probe_->callThreads[i - 1] ? 1 : 0;
  // Tolerant of a call that a loaded machine stalls past the grace.
  EXPECT_GE(same, kCalls / 2) << "calls passed reading to another thread";
}

// The watch that passes reading on sleeps while the server is idle; a slow
// call after a quiet spell must still let the requests behind it through.
TEST_F(ServerTest, SlowCallAfterAQuietSpellPassesReadingOn) {
  EXPECT_EQ(Ask(PingLine("1")), Pong("1"));
  std::this_thread::sleep_for(400ms);
  for (const char* id : {"2", "3"}) {  // the second while the first still runs
    driver_->Send(CallLine(id, "stubborn"));
    const int n = id[0] - '1';
    ASSERT_TRUE(probe_->Await([n](Probe& p) { return p.started == n; }));
  }
  EXPECT_EQ(Ask(PingLine("4")), Pong("4"));
  probe_->Update([](Probe& p) { p.release = true; });
  std::set<std::string> ids;
  for (int i = 0; i < 2; ++i) ids.insert(Compact(*MustParse(Next()).Find("id")));
  EXPECT_EQ(ids, (std::set<std::string>{"2", "3"}));
}

// Calls run on the thread that read them while another reads on; with every
// thread of the pool busy, reading still goes on (the calls queue), so pings
// and cancellations are served.
TEST_F(ServerTest, ReadingGoesOnWhileEveryThreadIsBusy) {
  constexpr int kCalls = 80;  // beyond the pool's bound
  for (int i = 0; i < kCalls; ++i) driver_->Send(CallLine(std::to_string(i), "stubborn"));
  driver_->Send(PingLine("\"p\""));
  EXPECT_EQ(Next(), Pong("\"p\""));
  // The smallest pool (16 threads, on machines of up to four cores) keeps one for reading.
  ASSERT_TRUE(probe_->Await([](Probe& p) { return p.started >= 15; })) << "started " << probe_->started;
  EXPECT_LT(probe_->started, kCalls);
  driver_->Send(std::string(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)") +
                std::to_string(kCalls - 1) + "}}");
  driver_->Send(PingLine("\"q\""));
  EXPECT_EQ(Next(), Pong("\"q\""));
  probe_->Update([](Probe& p) { p.release = true; });
  std::set<std::string> ids;
  for (int i = 0; i < kCalls - 1; ++i) {
    auto line = driver_->Next();
    ASSERT_TRUE(line.has_value()) << i;
    ids.insert(Compact(*MustParse(*line).Find("id")));
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kCalls - 1));
  EXPECT_FALSE(ids.contains(std::to_string(kCalls - 1)));  // cancelled while it waited
  EXPECT_FALSE(driver_->Next(200ms).has_value());
}

TEST_F(ServerTest, CancelledCallStopsAndIsNotAnswered) {
  for (const char* id : {R"("c1")", "41"}) {
    probe_->Update([](Probe& p) { p.started = p.finished = 0; p.sawCancel = false; });
    auto begin = std::chrono::steady_clock::now();
    driver_->Send(CallLine(id, "wait"));
    ASSERT_TRUE(probe_->Await([](Probe& p) { return p.started == 1; }));
    driver_->Send(std::string(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)") +
                  id + R"(,"reason":"user"}})");
    ASSERT_TRUE(probe_->Await([](Probe& p) { return p.finished == 1; }, 5s));
    EXPECT_TRUE(probe_->sawCancel);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    // The next line is the ping's: the cancelled call got no answer.
    EXPECT_EQ(Ask(PingLine("2")), Pong("2"));
  }
}

TEST_F(ServerTest, CancelMatchesTheIdExactly) {
  driver_->Send(CallLine("1", "wait"));
  ASSERT_TRUE(probe_->Await([](Probe& p) { return p.started == 1; }));
  // "1" the string is another id than 1 the number.
  driver_->Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"1"}})");
  EXPECT_FALSE(probe_->Await([](Probe& p) { return p.finished == 1; }, 300ms));
  driver_->Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})");
  EXPECT_TRUE(probe_->Await([](Probe& p) { return p.finished == 1; }, 5s));
}

// A client that pipes its requests and closes its end still gets every
// answer: serving ends only once the calls in flight have answered, and the
// end of input cancels none of them. A call the client cancelled stays unanswered.
TEST_F(ServerTest, EndOfInputAnswersCallsInFlight) {
  driver_->Send(CallLine("1", "stubborn"));
  driver_->Send(CallLine("2", "wait"));
  ASSERT_TRUE(probe_->Await([](Probe& p) { return p.started == 2; }));
  driver_->Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":2}})");
  driver_->Send(CallLine("3", "brief"));
  driver_->Send(PingLine("4"));
  driver_->CloseInput();
  EXPECT_EQ(Next(), Pong("4"));
  EXPECT_EQ(Next(), R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"waited"}]}})");
  ASSERT_TRUE(probe_->Await([](Probe& p) { return p.finished == 1; }, 5s));
  EXPECT_TRUE(probe_->sawCancel);
  EXPECT_FALSE(driver_->WaitDone(300ms).has_value()) << "serving ended with a call in flight";
  probe_->Update([](Probe& p) { p.release = true; });
  EXPECT_EQ(Next(), R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"done"}]}})");
  auto done = driver_->WaitDone(5s);
  ASSERT_TRUE(done.has_value()) << "Serve did not return";
  EXPECT_TRUE(done->has_value());
  EXPECT_FALSE(driver_->Next(100ms).has_value());
}

// A client that is gone takes no answers: after a failed write, serving ends
// without waiting for the calls still running.
TEST(ServerStreams, FailedWriteDoesNotWaitForCalls) {
  auto probe = std::make_shared<Probe>();
  auto server = MakeServer(probe);
  std::istringstream in(CallLine("1", "stubborn") + "\n" + PingLine("2") + "\n");
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  auto r = server->Serve(in, out);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "writing to the client failed");
  probe->Update([](Probe& p) { p.release = true; });
}

TEST_F(ServerTest, PartialLastLineIsServedAtEndOfInput) {
  driver_->SendRaw(PingLine("1"));
  driver_->CloseInput();
  EXPECT_EQ(Next(), Pong("1"));
  ASSERT_TRUE(driver_->WaitDone(2s).has_value());
}

TEST_F(ServerTest, ConcurrentAnswersAreWholeLines) {
  constexpr int kCalls = 40;
  const std::string big(50000, 'x');
  for (int i = 0; i < kCalls; ++i) {
    driver_->Send(CallLine(std::to_string(i), "echo", R"({"text":")" + big + std::to_string(i) + "\"}"));
    driver_->Send(PingLine("\"p" + std::to_string(i) + "\""));
  }
  std::set<std::string> ids;
  for (int i = 0; i < 2 * kCalls; ++i) {
    auto line = driver_->Next();
    ASSERT_TRUE(line.has_value());
    json::Value v = MustParse(*line);
    ASSERT_TRUE(v.IsObject());
    std::string id = Compact(*v.Find("id"));
    if (id[0] != '"') {
      EXPECT_EQ(v.Find("result")->Find("structuredContent")->Find("text")->AsString(), big + id);
    }
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 2u * kCalls);
}

TEST(ServerStreams, FailedWriteEndsServingWithAnError) {
  Server s("velmora", "1.0.0", "");
  std::istringstream in(PingLine("1") + "\n" + PingLine("2") + "\n");
  std::ostringstream out;
  out.setstate(std::ios::badbit);  // as a closed pipe leaves it
  auto r = s.Serve(in, out);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "writing to the client failed");
}

TEST(CancelToken, WaitForTimesOutOrWakesOnCancel) {
  CancelToken t;
  auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(t.WaitFor(50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 50ms);
  EXPECT_FALSE(t.Cancelled());

  std::thread canceller([copy = t] {
    std::this_thread::sleep_for(50ms);
    copy.Cancel();
  });
  begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(t.WaitFor(std::chrono::hours(24 * 365 * 200)));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  canceller.join();
  EXPECT_TRUE(t.Cancelled());
  EXPECT_TRUE(t.WaitFor(0ms));
}

}  // namespace
}  // namespace vel::mcpserver::servertest
