/*
 * Builds the server the tests share. MakeServer registers one tool per path to test, and each tool
 * reaches a single Probe through a captured shared_ptr. The handlers record starts, finishes,
 * cancellation and their threads under the probe's lock, and the tests wait on those counters.
 * Text wraps a string as a result with one content item. PingLine and Pong splice the id in
 * verbatim, so callers pass it already JSON-encoded: "\"p\"" gives the string id p, and "7" gives
 * the number 7.
 */
#include "mcpserver/server_fixture.h"

#include <stdexcept>

#include "core/context.h"
#include "json/value.h"

namespace vel::mcpserver::servertest {
namespace {

// Every tool here answers through this helper: one text content item, with structured content left
// unset unless the tool sets it afterwards.
CallResult Text(std::string text) {
  CallResult r;
  r.content.push_back(Content{std::move(text)});
  return r;
}

}  // namespace

std::string PingLine(const std::string& id) { return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})"; }

std::string Pong(const std::string& id) { return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{}})"; }

std::unique_ptr<Server> MakeServer(const std::shared_ptr<Probe>& probe) {
  auto s = std::make_unique<Server>("velmora", "0.10.1", "Run <vel login> first.");
  s->AddTool<EchoInput>("echo", "Echo the text.", [](const CallContext&, const EchoInput& in) {
    CallResult r = Text(in.Text);
    json::Value v = json::Value::Object();
    v.Set("text", in.Text);
    // n goes into the structured content only when the caller gave it, so echoing {"text":"hi"}
    // yields structuredContent {"text":"hi"} alone.
    if (in.N) v.Set("n", *in.N);
    r.structured = std::move(v);
    return r;
  });
  // Counts its entry before answering, so a test can check that arguments failing validation never
  // reach the handler.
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
  // WaitFor returns true only when the call is cancelled before the 30s run out. sawCancel is set
  // under the same lock before finished is counted, so a test that awaits finished == 1 can read
  // sawCancel at once.
  s->AddTool<Empty>("wait", "", [probe](const CallContext& ctx, const Empty&) {
    probe->Update([](Probe& p) { p.started++; });
    bool cancelled = ctx.WaitFor(30s);
    probe->Update([&](Probe& p) {
      p.sawCancel = cancelled;
      p.finished++;
    });
    return Text(cancelled ? "stopped" : "waited");
  });
  // Answers "waited" once its 300ms pass with no cancel, giving a call that ends by itself soon
  // after it starts.
  s->AddTool<Empty>("brief", "", [](const CallContext& ctx, const Empty&) {
    return Text(ctx.WaitFor(300ms) ? "stopped" : "waited");
  });
  // Ignores cancellation and holds until a test or TearDown sets release, or 30s pass; this keeps
  // a call in flight for as long as a test needs.
  s->AddTool<Empty>("stubborn", "", [probe](const CallContext&, const Empty&) {
    probe->Update([](Probe& p) { p.started++; });
    probe->Await([](Probe& p) { return p.release; }, 30s);
    probe->Update([](Probe& p) { p.finished++; });
    return Text("done");
  });
  return s;
}

}  // namespace vel::mcpserver::servertest
