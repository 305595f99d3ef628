// A Model Context Protocol server: JSON-RPC 2.0, one message per line, over a
// pair of streams. It offers tools only; each tool has an input record from
// which its schema is derived, and its arguments are validated and decoded
// before the handler runs. Tool calls run concurrently on a pool of threads
// while reading goes on.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "json/value.h"
#include "mcpserver/schema.h"

namespace vel::mcpserver {

// The protocol revisions this server speaks, newest first.
inline constexpr const char* kProtocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

// A shared cancellation flag with a timed wait; copies share the flag.
class CancelToken {
 public:
  CancelToken();
  bool Cancelled() const;
  void Cancel() const;
  // Waits for up to d; true when cancelled (possibly early), false when the time passed.
  bool WaitFor(std::chrono::nanoseconds d) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// What a handler gets besides its input: the call's cancellation, which the
// client triggers with notifications/cancelled.
struct CallContext {
  CancelToken token;

  bool Cancelled() const { return token.Cancelled(); }
  bool WaitFor(std::chrono::nanoseconds d) const { return token.WaitFor(d); }
};

// One text content item.
struct Content {
  std::string text;
};

struct CallResult {
  std::vector<Content> content;
  bool isError = false;
  // Sent as structuredContent only when it is a JSON object: the protocol
  // allows nothing else there, and clients reject the whole result otherwise.
  std::optional<json::Value> structured;
};

// An error result with one text content.
CallResult ErrorResult(std::string text);

struct Tool {
  std::string name;
  std::string description;
  json::Value inputSchema;
};

class CallPool;
class ProtocolStdio;

class Server {
 public:
  Server(std::string name, std::string version, std::string instructions);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Registers a tool; handler: CallResult(const CallContext&, const Input&).
  // Tools are listed in registration order; a second tool of the same name
  // replaces the first in its place. Register before serving.
  template <class Input, class Handler>
  void AddTool(std::string name, std::string description, Handler handler) {
    Schema schema = InputSchema<Input>();
    AddEntry(std::move(name), std::move(description), std::move(schema),
             [h = std::move(handler)](const CallContext& ctx, const json::Value& args) -> CallResult {
               Input input{};
               auto decoded = DecodeInput(args, input);
               if (!decoded) return ErrorResult(decoded.error().Message());
               return h(ctx, static_cast<const Input&>(input));
             });
  }

  std::vector<Tool> Tools() const;

  // A message line longer than this is answered with an error and dropped
  // while it is read, never kept whole. Tests set a small one.
  static constexpr std::size_t kMaxLineBytes = 64u << 20;
  void SetMaxLineBytes(std::size_t n) { maxLine_ = n; }

  // Serves until the input ends, then waits for the calls still running and
  // writes their answers (a cancelled call stays unanswered). An error only
  // when reading or writing fails; after a failed write nothing is awaited.
  // On the streams of ServeOnProcessStdio it reads and writes the process's
  // descriptors directly, with the rules of ServeStdio.
  Result<void> Serve(std::istream& in, std::ostream& out);

  // Serves over the process's standard input and output. While it runs, file
  // descriptor 1 points at standard error, so that nothing but protocol
  // messages can reach standard output. An interrupt (Ctrl+C) ends reading as
  // the end of input does; once reading has ended, an interrupt ends the
  // process at once.
  Result<void> ServeStdio();

 private:
  using Runner = std::function<CallResult(const CallContext&, const json::Value&)>;
  struct Entry;
  struct Session;
  // Some bytes of the input; 0 at its end.
  using ByteReader = std::function<Result<std::size_t>(char*, std::size_t)>;
  using LineWriter = std::function<Result<void>(const std::string&)>;  // one whole line, newline added

  void AddEntry(std::string name, std::string description, Schema schema, Runner run);
  // Over the process's descriptors taken for the protocol; interrupts end reading.
  Result<void> ServeOn(ProtocolStdio& stdio);
  // ending: called once reading has stopped, before the calls still running are awaited.
  Result<void> Run(const ByteReader& read, LineWriter write, const std::function<void()>& ending);
  struct Reading;
  void ReadLoop(const std::shared_ptr<Session>& session, const std::shared_ptr<Reading>& reading);
  // Hands reading on when the thread that read a call has run it for a while.
  void WatchReading(const std::shared_ptr<Session>& session, const std::shared_ptr<Reading>& reading);
  struct Answer;
  // False when the line was a call that this thread ran while reading passed to another.
  bool HandleLine(const std::shared_ptr<Session>& session, const std::string& line,
                  const std::shared_ptr<Reading>& reading);
  // One message, alone or of a batch; its answer (or none) goes to `to`.
  bool HandleMessage(const std::shared_ptr<Session>& session, json::Value& msg, const Answer& to,
                     const std::shared_ptr<Reading>& reading);
  bool HandleCall(const std::shared_ptr<Session>& session, const std::string& id, json::Value* params,
                  const Answer& to, const std::shared_ptr<Reading>& reading);

  std::string name_;
  std::string version_;
  std::string instructions_;
  std::vector<std::shared_ptr<const Entry>> tools_;
  std::size_t maxLine_ = kMaxLineBytes;
  std::unique_ptr<CallPool> pool_;
};

// What runs over a pair of protocol streams, e.g. Server::Serve.
using StreamsServe = std::function<Result<void>(std::istream& in, std::ostream& out)>;

// Takes the process's standard input and output for the protocol and runs
// serve over them: while it runs, whatever else writes to standard output
// lands on standard error. Server::Serve on these streams is ServeStdio.
Result<void> ServeOnProcessStdio(const StreamsServe& serve);

}  // namespace vel::mcpserver
