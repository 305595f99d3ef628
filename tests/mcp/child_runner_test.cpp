// The runner of children on tool paths.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "executil/executil.h"
#include "mcp/child_runner.h"

namespace vel::mcp {
namespace {

// Whatever a caller asks of a child on a tool path, it reads the null device
// and its output is collected, never passed to the tool's own streams.
TEST(ToolChildRunner, NeverHandsTheProtocolStreamsToAChild) {
  using executil::Stream;
  struct Case {
    Stream in, out, err;
    Stream wantIn, wantOut, wantErr;
  };
  const Case cases[] = {
      {Stream::Inherit, Stream::Inherit, Stream::Inherit, Stream::Null, Stream::Capture, Stream::Capture},
      {Stream::Null, Stream::Tee, Stream::Tee, Stream::Null, Stream::Capture, Stream::Capture},
      {Stream::Null, Stream::Capture, Stream::SameAsOut, Stream::Null, Stream::Capture, Stream::SameAsOut},
      {Stream::Null, Stream::Null, Stream::File, Stream::Null, Stream::Null, Stream::File},
  };
  for (const Case& c : cases) {
    executil::Command cmd;
    cmd.name = "git";
    cmd.in = c.in;
    cmd.out = c.out;
    cmd.err = c.err;
    executil::Command q = quietCommand(cmd);
    EXPECT_EQ(q.in, c.wantIn);
    EXPECT_EQ(q.out, c.wantOut);
    EXPECT_EQ(q.err, c.wantErr);
    EXPECT_EQ(q.name, "git");
  }
  // Input text is written to the child, never read from the protocol.
  executil::Command fed;
  fed.input = "answer\n";
  fed.in = Stream::Inherit;
  EXPECT_EQ(quietCommand(fed).input, std::optional<std::string>("answer\n"));
}

#ifndef _WIN32
// Through the runner itself: a child that writes to both streams and reads
// its input leaves nothing on the tool's streams and reads nothing.
TEST(ToolChildRunner, RunsChildrenQuietly) {
  ToolChildRunner runner(executil::SystemRunner());
  executil::Command cmd;
  cmd.name = "/bin/sh";
  cmd.args = {"-c", "echo out; echo err >&2; cat"};
  cmd.in = executil::Stream::Inherit;
  cmd.out = executil::Stream::Inherit;
  cmd.err = executil::Stream::Inherit;
  auto r = runner.Run(cmd);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_TRUE(r->Ok());
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");
}
#endif

}  // namespace
}  // namespace vel::mcp
