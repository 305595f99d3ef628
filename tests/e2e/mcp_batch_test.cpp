// `vel mcp serve` fed through a pipe: an initialize request inside a JSON-RPC
// batch is refused for its own entry and leaves the agreed revision in place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e.h"

namespace vel::e2e {
namespace {

// The id is pasted in raw: "1" gives a numeric id, "\"init\"" a string id. The answer echoes it in
// the same form.
std::string Initialize(const std::string& id, const std::string& revision) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"initialize","params":{"protocolVersion":")" + revision +
         R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
}
std::string Ping(const std::string& id) { return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})"; }
std::string Pong(const std::string& id) { return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{}})"; }
// The error entry expected for an initialize found in a batch, carrying that request's own id.
std::string RefusedInitialize(const std::string& id) {
  return R"({"jsonrpc":"2.0","id":)" + id +
         R"(,"error":{"code":-32600,"message":"Invalid Request: initialize must not be part of a batch"}})";
}

// Four input lines give three output lines, because the initialized notification gets no answer.
// The first line must carry the revision agreed by the first initialize, whatever revision the
// batched initialize names.
TEST(McpBatch, InitializeInsideABatchIsRefusedAndTheRevisionStays) {
  struct Case {
    const char* what;
    std::string batch;
    std::string answer;  // the batch's answer line
  };
  const Case cases[] = {
      {"one naming a revision without batches", "[" + Initialize("1", "2025-06-18") + "," + Ping("2") + "]",
       "[" + RefusedInitialize("1") + "," + Pong("2") + "]"},
      {"one naming the agreed revision", "[" + Initialize("1", "2025-03-26") + "]", "[" + RefusedInitialize("1") + "]"},
      {"one between other requests",
       "[" + Ping("1") + "," + Initialize("\"init\"", "2025-11-25") + "," + Ping("2") + "]",
       "[" + Pong("1") + "," + RefusedInitialize("\"init\"") + "," + Pong("2") + "]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    support::TempHome home;
    // After the batch, a second one: still answered, so the session kept 2025-03-26.
    const std::string input = Initialize("0", "2025-03-26") + "\n" +
                              R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                              "\n" +
                              c.batch + "\n" + "[" + Ping("3") + "," + Ping("4") + "]\n";
    // The input goes to stdin; when it ends, serve is expected to exit with status 0.
    auto r = support::RunVel({"mcp", "serve"}, home, {}, input);
    ExpectNoSanitizerReport(r);
    ASSERT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    // Splits stdout at each newline; text after the last newline is dropped.
    for (std::size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1) {
      lines.push_back(r.out.substr(at, nl - at));
    }
    // ASSERT, because the checks below index three lines.
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_NE(lines[0].find(R"("protocolVersion":"2025-03-26")"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], c.answer);
    EXPECT_EQ(lines[2], "[" + Pong("3") + "," + Pong("4") + "]");
  }
}

}  // namespace
}  // namespace vel::e2e
