#include "mcp/child_runner.h"

namespace vel::mcp {

executil::Command quietCommand(executil::Command cmd) {
  using executil::Stream;
  if (cmd.in == Stream::Inherit) cmd.in = Stream::Null;
  // Tee would copy to the console as well; the collection alone stays.
  if (cmd.out == Stream::Inherit || cmd.out == Stream::Tee) cmd.out = Stream::Capture;
  if (cmd.err == Stream::Inherit || cmd.err == Stream::Tee) cmd.err = Stream::Capture;
  return cmd;
}

}  // namespace vel::mcp
