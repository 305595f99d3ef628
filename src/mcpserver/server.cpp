// Reading is handed from thread to thread (Server::Reading, the watch with
// its grace period) rather than left to one plain reader that gives every
// call to the pool: a call that a reader hands on wakes a pool thread, and
// that wake costs about what a quick call itself does, on every call. Here a
// quick call runs on the thread that read it and wakes nobody; only a call
// that holds reading longer than the grace passes reading to the pool.
#include "mcpserver/server.h"

#include <atomic>
#include <condition_variable>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "core/context.h"
#include "core/format.h"
#include "mcpserver/pool.h"
#include "mcpserver/stdio.h"

namespace vel::mcpserver {

// JSON-RPC error codes.
namespace {
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;

const json::WriteOptions kCompact{.indent = 0};
}  // namespace

struct CancelToken::State {
  std::atomic<bool> cancelled{false};
  std::mutex mu;
  std::condition_variable cv;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

bool CancelToken::Cancelled() const { return state_->cancelled.load(std::memory_order_acquire); }

void CancelToken::Cancel() const {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->cancelled.store(true, std::memory_order_release);
  }
  state_->cv.notify_all();
}

bool CancelToken::WaitFor(std::chrono::nanoseconds d) const {
  // Bounded so that the deadline arithmetic cannot overflow.
  constexpr auto kLongest = std::chrono::hours(24 * 365 * 100);
  if (d > kLongest) d = kLongest;
  std::unique_lock<std::mutex> lock(state_->mu);
  return state_->cv.wait_for(lock, d, [&] { return state_->cancelled.load(std::memory_order_acquire); });
}

CallResult ErrorResult(std::string text) {
  CallResult r;
  r.content.push_back(Content{std::move(text)});
  r.isError = true;
  return r;
}

struct Server::Entry {
  Tool tool;
  Schema schema;
  Runner run;
};

// The state of one connection. Call threads hold it by shared pointer, so it
// outlives Serve when they do; once closed, nothing touches the writer again.
struct Server::Session {
  std::mutex writeMu;
  bool closed = false;
  LineWriter write;
  std::optional<Error> writeError;

  struct InFlight {
    std::uint64_t serial;
    CancelToken token;
  };
  std::mutex callsMu;
  std::condition_variable callsDone;  // signalled when a call leaves `calls`
  std::multimap<std::string, InFlight> calls;  // by the compact JSON of the request id
  std::uint64_t nextSerial = 0;

  std::unordered_map<std::string, std::shared_ptr<const Entry>> byName;
  std::string toolsList;  // the tools/list result, built once
  // The revision agreed at initialisation takes JSON-RPC batches (2025-03-26
  // alone: the later ones dropped them, the earlier one had none).
  std::atomic<bool> batches{false};

  void Send(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(writeMu);
    if (closed || writeError) return;
    auto r = write(bytes);
    if (!r) writeError = r.error();
  }

  void Forget(const std::string& id, std::uint64_t serial) {
    {
      std::lock_guard<std::mutex> lock(callsMu);
      auto [first, last] = calls.equal_range(id);
      for (auto it = first; it != last; ++it) {
        if (it->second.serial == serial) {
          calls.erase(it);
          break;
        }
      }
    }
    callsDone.notify_all();
  }

  // Until every call has ended and its answer is written, or writing has failed.
  void AwaitCalls() {
    std::unique_lock<std::mutex> lock(callsMu);
    callsDone.wait(lock, [&] {
      if (calls.empty()) return true;
      std::lock_guard<std::mutex> w(writeMu);
      return writeError.has_value();
    });
  }
};

// The answers to the messages of one batch: sent as one array once every
// message has been answered or found to need no answer (a notification, a
// cancelled call); nothing at all when none has one.
struct BatchAnswers {
  std::mutex mu;
  std::vector<std::string> answers;
  std::size_t pending = 0;
};

// Where the answer to one message goes: out at once, or into its batch. Each
// message gives exactly one Send or None.
struct Server::Answer {
  std::shared_ptr<Session> session;
  std::shared_ptr<BatchAnswers> batch;  // none: the message came alone

  void Send(std::string line) const {
    if (!batch) {
      session->Send(line);
      return;
    }
    if (!line.empty() && line.back() == '\n') line.pop_back();
    Done(&line);
  }
  void None() const {
    if (batch) Done(nullptr);
  }

 private:
  void Done(std::string* line) const {
    std::string out;
    {
      std::lock_guard<std::mutex> lock(batch->mu);
      if (line != nullptr) batch->answers.push_back(std::move(*line));
      if (--batch->pending > 0 || batch->answers.empty()) return;
      out = "[";
      for (std::size_t i = 0; i < batch->answers.size(); ++i) {
        if (i > 0) out += ',';
        out += batch->answers[i];
      }
      out += "]\n";
    }
    session->Send(out);
  }
};

namespace {

std::string ResultLine(const std::string& id, std::string_view result) {
  std::string line;
  line.reserve(40 + id.size() + result.size());
  line += R"({"jsonrpc":"2.0","id":)";
  line += id;
  line += R"(,"result":)";
  line += result;
  line += "}\n";
  return line;
}

std::string ErrorLine(const std::string& id, int code, const std::string& message) {
  std::string line = R"({"jsonrpc":"2.0","id":)";
  line += id;
  line += R"(,"error":{"code":)";
  line += std::to_string(code);
  line += R"(,"message":)";
  line += json::Write(json::Value(message), kCompact);
  line += "}}\n";
  return line;
}

std::string CallResultJSON(CallResult&& r) {
  json::Value out = json::Value::Object();
  json::Value content = json::Value::Array();
  for (Content& c : r.content) {
    json::Value item = json::Value::Object();
    item.Set("type", "text");
    item.Set("text", std::move(c.text));
    content.Push(std::move(item));
  }
  out.Set("content", std::move(content));
  if (r.structured && r.structured->IsObject()) out.Set("structuredContent", std::move(*r.structured));
  if (r.isError) out.Set("isError", true);
  return json::Write(out, kCompact);
}

std::string NegotiateVersion(const json::Value* params) {
  if (params != nullptr && params->IsObject()) {
    const json::Value* requested = params->Find("protocolVersion");
    if (requested != nullptr && requested->IsString()) {
      for (const char* v : kProtocolVersions) {
        if (requested->AsString() == v) return v;
      }
    }
  }
  return kProtocolVersions[0];
}

bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

Server::Server(std::string name, std::string version, std::string instructions)
    : name_(std::move(name)),
      version_(std::move(version)),
      instructions_(std::move(instructions)),
      pool_(std::make_unique<CallPool>()) {}

Server::~Server() = default;

void Server::AddEntry(std::string name, std::string description, Schema schema, Runner run) {
  auto entry = std::make_shared<Entry>();
  entry->tool.name = std::move(name);
  entry->tool.description = std::move(description);
  entry->tool.inputSchema = SchemaJSON(schema);
  entry->schema = std::move(schema);
  entry->run = std::move(run);
  for (auto& existing : tools_) {
    if (existing->tool.name == entry->tool.name) {
      existing = std::move(entry);
      return;
    }
  }
  tools_.push_back(std::move(entry));
}

std::vector<Tool> Server::Tools() const {
  std::vector<Tool> out;
  out.reserve(tools_.size());
  for (const auto& e : tools_) out.push_back(e->tool);
  return out;
}

namespace {

using ReadSome = std::function<Result<std::size_t>(char*, std::size_t)>;

// Splits the input into lines of at most `max` bytes. The rest of a longer
// line is read and dropped as it comes, so memory stays near the limit.
class LineSplitter {
 public:
  enum class Got { Line, TooLong, End };
  LineSplitter(const ReadSome& read, std::size_t max) : read_(read), max_(max), buffer_(1 << 16) {}

  Result<Got> Next(std::string& line) {
    for (;;) {
      std::size_t nl = pending_.find('\n', start_ + scanned_);
      if (nl != std::string::npos) {
        bool tooLong = dropping_ || nl - start_ > max_;
        if (tooLong) {
          line.clear();
        } else {
          line.assign(pending_, start_, nl - start_);
        }
        dropping_ = false;
        start_ = nl + 1;
        scanned_ = 0;
        return tooLong ? Got::TooLong : Got::Line;
      }
      if (start_ > 0) {
        pending_.erase(0, start_);
        start_ = 0;
      }
      if (pending_.size() > max_) dropping_ = true;
      if (dropping_) pending_.clear();
      scanned_ = pending_.size();
      auto n = read_(buffer_.data(), buffer_.size());
      if (!n) return std::unexpected(n.error());
      if (*n == 0) {
        bool tooLong = dropping_;
        line = std::move(pending_);
        pending_.clear();
        scanned_ = 0;
        dropping_ = false;
        if (tooLong) {
          line.clear();
          return Got::TooLong;
        }
        return line.empty() ? Got::End : Got::Line;
      }
      pending_.append(buffer_.data(), *n);
    }
  }

 private:
  const ReadSome& read_;
  std::size_t max_;
  std::vector<char> buffer_;
  std::string pending_;
  std::size_t start_ = 0;    // first unread byte of pending_
  std::size_t scanned_ = 0;  // bytes from start_ already searched for a newline
  bool dropping_ = false;    // inside a line that is too long
};

}  // namespace

// The input's reading, passed from thread to thread. A thread that reads a
// tool call runs it itself and leaves reading vacant; a call that is quick
// (most are) ends before anyone else needed to wake, and its thread reads on.
// Once the watch finds a vacancy that has lasted kReadingGrace, it hands
// reading to a pool thread, so a slow call holds up the requests behind it (a
// ping, a cancellation) by at most that and the time between two looks.
struct Server::Reading {
  Reading(const ByteReader& read, std::size_t max) : lines(read, max) {}
  LineSplitter lines;  // used by the one thread that reads now
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;  // the input has ended, reading failed, or writing failed
  Result<void> outcome;

  // Who reads next: the thread that read the running call, unless the watch gave reading away.
  std::mutex vacancyMu;
  bool vacant = false;
  std::chrono::steady_clock::time_point vacantSince;

  // The watch sleeps until a vacancy when nothing has happened for a while,
  // so an idle server has no thread that wakes.
  std::mutex watchMu;
  std::condition_variable watchCv;
  std::atomic<bool> watchAsleep{false};
  bool watchStop = false;
  bool watched = false;  // the watch runs

  void Vacate() {
    {
      std::lock_guard<std::mutex> lock(vacancyMu);
      vacant = true;
      vacantSince = std::chrono::steady_clock::now();
    }
    if (watchAsleep.load()) {
      {
        std::lock_guard<std::mutex> lock(watchMu);
        watchAsleep.store(false);
      }
      watchCv.notify_one();
    }
  }
  // True when reading is still this thread's.
  bool Reclaim() {
    std::lock_guard<std::mutex> lock(vacancyMu);
    bool mine = vacant;
    vacant = false;
    return mine;
  }
};

namespace {
constexpr auto kReadingGrace = std::chrono::milliseconds(1);
// Between looks while no call holds reading: each look wakes a thread, which
// costs about what a quick call does, so it comes seldom while calls arrive.
constexpr auto kWatchTick = std::chrono::milliseconds(10);
constexpr auto kWatchIdle = std::chrono::milliseconds(100);
}  // namespace

void Server::WatchReading(const std::shared_ptr<Session>& session, const std::shared_ptr<Reading>& reading) {
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> lock(reading->watchMu);
  Clock::time_point lastVacancy = Clock::now();
  while (!reading->watchStop) {
    bool vacant = false;
    Clock::time_point since;
    {
      std::lock_guard<std::mutex> v(reading->vacancyMu);
      vacant = reading->vacant;
      since = reading->vacantSince;
      if (vacant && Clock::now() - since >= kReadingGrace) {
        std::function<void()> next = [this, session, reading] { ReadLoop(session, reading); };
        // With every thread busy the vacancy stays, and the call's own thread
        // reads on when it ends, unless a thread comes free before.
        if (pool_->TryHandOff(next)) reading->vacant = vacant = false;
      }
    }
    Clock::time_point now = Clock::now();
    if (vacant) {
      lastVacancy = now;
      reading->watchCv.wait_until(lock, std::max(since + kReadingGrace, now + kReadingGrace / 4));
    } else if (now - lastVacancy < kWatchIdle) {
      reading->watchCv.wait_for(lock, kWatchTick);
    } else {
      reading->watchAsleep.store(true);
      bool woken = false;
      {
        std::lock_guard<std::mutex> v(reading->vacancyMu);
        woken = reading->vacant;
      }
      if (woken) {
        reading->watchAsleep.store(false);
      } else {
        reading->watchCv.wait(lock, [&] { return !reading->watchAsleep.load() || reading->watchStop; });
      }
      lastVacancy = Clock::now();
    }
  }
}

Result<void> Server::Run(const ByteReader& read, LineWriter write, const std::function<void()>& ending) {
  auto session = std::make_shared<Session>();
  session->write = std::move(write);
  json::Value list = json::Value::Array();
  for (const auto& e : tools_) {
    session->byName[e->tool.name] = e;
    json::Value t = json::Value::Object();
    t.Set("name", e->tool.name);
    if (!e->tool.description.empty()) t.Set("description", e->tool.description);
    t.Set("inputSchema", e->tool.inputSchema);
    list.Push(std::move(t));
  }
  json::Value result = json::Value::Object();
  result.Set("tools", std::move(list));
  session->toolsList = json::Write(result, kCompact);

  // Reading starts on a pool thread, so that this thread, which alone returns
  // from serving, never runs a call of its own; without one it reads here.
  auto reading = std::make_shared<Reading>(read, maxLine_);
  std::thread watch;
  try {
    watch = std::thread([this, session, reading] { WatchReading(session, reading); });
    reading->watched = true;
  } catch (const std::system_error&) {
    // Calls then pass reading on before they run.
  }
  std::function<void()> first = [this, session, reading] { ReadLoop(session, reading); };
  if (!pool_->TryHandOff(first)) first();
  Result<void> outcome;
  {
    std::unique_lock<std::mutex> lock(reading->mu);
    reading->cv.wait(lock, [&] { return reading->done; });
    outcome = reading->outcome;
  }
  // Only a thread that reads leaves reading vacant: with reading over, the watch has nothing left to hand on.
  {
    std::lock_guard<std::mutex> lock(reading->watchMu);
    reading->watchStop = true;
  }
  reading->watchCv.notify_all();
  if (watch.joinable()) watch.join();
  // Reading is over: the calls still running are answered before serving
  // ends, as a client that sends its last requests and closes its end expects.
  if (ending) ending();
  session->AwaitCalls();
  std::lock_guard<std::mutex> lock(session->writeMu);
  session->closed = true;
  if (outcome && session->writeError) outcome = std::unexpected(*session->writeError);
  return outcome;
}

void Server::ReadLoop(const std::shared_ptr<Session>& session, const std::shared_ptr<Reading>& reading) {
  Result<void> outcome;
  std::string line;
  for (;;) {
    auto got = reading->lines.Next(line);
    if (!got) {
      outcome = std::unexpected(got.error());
      break;
    }
    if (*got == LineSplitter::Got::End) break;
    if (*got == LineSplitter::Got::TooLong) {
      session->Send(ErrorLine("null", kInvalidRequest,
                              Sprintf("Invalid Request: message longer than %d bytes", maxLine_)));
    } else if (!HandleLine(session, line, reading)) {
      return;  // another thread reads on
    }
    std::lock_guard<std::mutex> lock(session->writeMu);
    if (session->writeError) break;
  }
  {
    std::lock_guard<std::mutex> lock(reading->mu);
    reading->done = true;
    reading->outcome = std::move(outcome);
  }
  reading->cv.notify_all();  // the last touch: Run may return, and the server go, from here on
}

bool Server::HandleLine(const std::shared_ptr<Session>& session, const std::string& line,
                        const std::shared_ptr<Reading>& reading) {
  if (IsBlank(line)) return true;
  auto parsed = json::Parse(line);
  if (!parsed) {
    session->Send(ErrorLine("null", kParseError, "Parse error: " + parsed.error().Message()));
    return true;
  }
  json::Value& msg = *parsed;
  if (!msg.IsArray()) return HandleMessage(session, msg, Answer{session, nullptr}, reading);
  if (!session->batches.load()) {
    session->Send(ErrorLine("null", kInvalidRequest, "Invalid Request: batches are not supported"));
    return true;
  }
  if (msg.Size() == 0) {
    session->Send(ErrorLine("null", kInvalidRequest, "Invalid Request: an empty batch"));
    return true;
  }
  auto batch = std::make_shared<BatchAnswers>();
  batch->pending = msg.Size();
  const Answer to{session, batch};
  for (json::Value& item : msg.Items()) {
    // A batch inside a batch is no request.
    if (item.IsArray()) {
      to.Send(ErrorLine("null", kInvalidRequest, "Invalid Request: a message must be an object"));
    } else {
      HandleMessage(session, item, to, reading);
    }
  }
  return true;
}

bool Server::HandleMessage(const std::shared_ptr<Session>& session, json::Value& msg, const Answer& to,
                           const std::shared_ptr<Reading>& reading) {
  if (!msg.IsObject()) {
    to.Send(ErrorLine("null", kInvalidRequest, "Invalid Request: a message must be an object"));
    return true;
  }
  const json::Value* idValue = msg.Find("id");
  const json::Value* method = msg.Find("method");
  if (method == nullptr && (msg.Find("result") != nullptr || msg.Find("error") != nullptr)) {
    to.None();
    return true;  // a response; this server sends no requests, so there is nothing to match it with
  }
  if (idValue != nullptr && !idValue->IsString() && !idValue->IsNumber()) {
    to.Send(ErrorLine("null", kInvalidRequest, "Invalid Request: id must be a string or a number"));
    return true;
  }
  const bool notification = idValue == nullptr;
  const std::string id = notification ? std::string() : json::Write(*idValue, kCompact);
  // Only a well-formed request without an id is a notification; anything
  // else is answered, with id null when it carries none.
  const std::string answerID = notification ? std::string("null") : id;
  const json::Value* version = msg.Find("jsonrpc");
  if (version == nullptr || !version->IsString() || version->AsString() != "2.0") {
    to.Send(ErrorLine(answerID, kInvalidRequest, R"(Invalid Request: jsonrpc must be "2.0")"));
    return true;
  }
  if (method == nullptr || !method->IsString()) {
    to.Send(ErrorLine(answerID, kInvalidRequest, "Invalid Request: method must be a string"));
    return true;
  }
  const std::string& name = method->AsString();
  json::Value* params = msg.Find("params");
  if (params != nullptr && !params->IsObject() && !params->IsArray()) {
    to.Send(ErrorLine(answerID, kInvalidRequest, "Invalid Request: params must be an object or an array"));
    return true;
  }

  if (notification) {
    if (name == "notifications/cancelled" && params != nullptr && params->IsObject()) {
      const json::Value* target = params->Find("requestId");
      if (target != nullptr && (target->IsString() || target->IsNumber())) {
        std::string key = json::Write(*target, kCompact);
        std::lock_guard<std::mutex> lock(session->callsMu);
        auto [first, last] = session->calls.equal_range(key);
        for (auto it = first; it != last; ++it) it->second.token.Cancel();
      }
    }
    to.None();
    return true;  // notifications are never answered
  }

  if (name == "tools/call") {
    return HandleCall(session, id, params, to, reading);
  } else if (name == "tools/list") {
    // The whole list comes in one page: this server issues no cursors, so any
    // cursor a client sends is not one of its own.
    const json::Value* cursor = params != nullptr && params->IsObject() ? params->Find("cursor") : nullptr;
    if (cursor != nullptr && !cursor->IsNull()) {
      to.Send(ErrorLine(id, kInvalidParams, "Invalid params: unknown cursor"));
    } else {
      to.Send(ResultLine(id, session->toolsList));
    }
  } else if (name == "ping") {
    to.Send(ResultLine(id, "{}"));
  } else if (name == "initialize" && to.batch) {
    // Initialisation must come alone: inside a batch it would switch the
    // revision under the batch's other messages. The agreed one stays.
    to.Send(ErrorLine(id, kInvalidRequest, "Invalid Request: initialize must not be part of a batch"));
  } else if (name == "initialize") {
    std::string agreed = NegotiateVersion(params);
    session->batches.store(agreed == "2025-03-26");
    json::Value result = json::Value::Object();
    result.Set("protocolVersion", agreed);
    json::Value tools = json::Value::Object();
    tools.Set("listChanged", false);
    json::Value capabilities = json::Value::Object();
    capabilities.Set("tools", std::move(tools));
    result.Set("capabilities", std::move(capabilities));
    json::Value info = json::Value::Object();
    info.Set("name", name_);
    info.Set("version", version_);
    result.Set("serverInfo", std::move(info));
    if (!instructions_.empty()) result.Set("instructions", instructions_);
    to.Send(ResultLine(id, json::Write(result, kCompact)));
  } else {
    to.Send(ErrorLine(id, kMethodNotFound, Sprintf("Method not found: %q", name)));
  }
  return true;
}

bool Server::HandleCall(const std::shared_ptr<Session>& session, const std::string& id, json::Value* params,
                        const Answer& to, const std::shared_ptr<Reading>& reading) {
  if (params == nullptr || !params->IsObject()) {
    to.Send(ErrorLine(id, kInvalidParams, "Invalid params: tools/call needs an object"));
    return true;
  }
  const json::Value* toolName = params->Find("name");
  if (toolName == nullptr || !toolName->IsString()) {
    to.Send(ErrorLine(id, kInvalidParams, "Invalid params: the tool name must be a string"));
    return true;
  }
  auto found = session->byName.find(toolName->AsString());
  if (found == session->byName.end()) {
    to.Send(ErrorLine(id, kInvalidParams, Sprintf("Unknown tool: %q", toolName->AsString())));
    return true;
  }
  std::shared_ptr<const Entry> entry = found->second;

  json::Value* given = params->Find("arguments");
  json::Value args = given != nullptr && !given->IsNull() ? std::move(*given) : json::Value::Object();
  if (auto valid = Validate(entry->schema, args); !valid) {
    to.Send(ResultLine(id, CallResultJSON(ErrorResult("validating \"arguments\": " + valid.error().Message()))));
    return true;
  }

  CancelToken token;
  std::uint64_t serial = 0;
  {
    std::lock_guard<std::mutex> lock(session->callsMu);
    serial = ++session->nextSerial;
    session->calls.emplace(id, Session::InFlight{serial, token});
  }
  auto job = [session, to, entry, id, serial, token, args = std::move(args)] {
    CallContext ctx{token};
    std::string line;
    try {
      line = ResultLine(id, CallResultJSON(entry->run(ctx, args)));
    } catch (const core::ExitRequest& e) {
      // Only the command layer ends the process; a tool asking to is a fault of that tool.
      line = ErrorLine(id, kInternalError,
                       Sprintf("Internal error: the call asked to end the process (status %d)", e.status));
    } catch (const std::exception& e) {
      line = ErrorLine(id, kInternalError, Sprintf("Internal error: %s", std::string(e.what())));
    } catch (...) {
      line = ErrorLine(id, kInternalError, "Internal error");
    }
    // A cancelled call gets no answer: the client has already given up on it.
    if (token.Cancelled()) {
      to.None();
    } else {
      to.Send(std::move(line));
    }
    session->Forget(id, serial);  // after the answer, which the end of serving waits for
  };
  // The calls of a batch run on the pool, reading going on here: the rest of
  // the batch belongs to this thread.
  if (to.batch) {
    if (auto submitted = pool_->Submit(std::move(job)); !submitted) {
      session->Forget(id, serial);
      to.Send(ErrorLine(id, kInternalError, Sprintf("Internal error: %s", submitted.error().Message())));
    }
    return true;
  }
  // With a thread free to take reading should the call last, this one runs
  // it; otherwise the call waits for a thread and reading goes on here.
  if (reading->watched && pool_->CanTakeAtOnce()) {
    reading->Vacate();
    job();
    return reading->Reclaim();
  }
  // Without the watch, reading passes on before the call runs.
  std::function<void()> next = [this, session, reading] { ReadLoop(session, reading); };
  if (pool_->TryHandOff(next)) {
    job();
    return false;
  }
  auto submitted = pool_->Submit(std::move(job));
  if (!submitted) {
    session->Forget(id, serial);
    to.Send(ErrorLine(id, kInternalError, Sprintf("Internal error: %s", submitted.error().Message())));
  }
  return true;
}

namespace {

// The process's descriptors as taken for the protocol, as a stream buffer
// for either direction. Server::Serve reads and writes through the
// descriptors themselves; other code gets plain (unbuffered) streams.
class StdioBuf final : public std::streambuf {
 public:
  explicit StdioBuf(ProtocolStdio& stdio) : stdio_(stdio) {}
  ProtocolStdio& Stdio() { return stdio_; }

 protected:
  int_type underflow() override {
    auto n = stdio_.Read(buf_, sizeof buf_);
    if (!n || *n == 0) return traits_type::eof();
    setg(buf_, buf_, buf_ + *n);
    return traits_type::to_int_type(buf_[0]);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    return stdio_.Write(std::string_view(s, static_cast<std::size_t>(n))) ? n : 0;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

 private:
  ProtocolStdio& stdio_;
  char buf_[1 << 16];
};

}  // namespace

Result<void> ServeOnProcessStdio(const StreamsServe& serve) {
  ProtocolStdio stdio;
  if (auto taken = stdio.Take(); !taken) return taken;
  auto buf = std::make_unique<StdioBuf>(stdio);
  std::istream in(buf.get());
  std::ostream out(buf.get());
  Result<void> outcome = serve(in, out);
  // Serving has closed its session, so no call thread writes to the protocol any more.
  stdio.Release();
  return outcome;
}

Result<void> Server::Serve(std::istream& in, std::ostream& out) {
  if (auto* stdio = dynamic_cast<StdioBuf*>(in.rdbuf()); stdio != nullptr && out.rdbuf() == stdio) {
    return ServeOn(stdio->Stdio());
  }
  // getline in pieces: never more than the buffer at once, and only what has arrived.
  ByteReader read = [&in](char* buf, std::size_t n) -> Result<std::size_t> {
    in.getline(buf, static_cast<std::streamsize>(n));
    auto got = static_cast<std::size_t>(in.gcount());
    if (in.bad()) return Fail("reading from the client failed");
    if (!in.fail() && !in.eof()) {
      buf[got - 1] = '\n';  // the delimiter was taken: put it back
    } else if (in.fail() && !in.eof()) {
      in.clear();  // the buffer filled before a newline came
    }
    return got;
  };
  LineWriter write = [&out](const std::string& bytes) -> Result<void> {
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) return Fail("writing to the client failed");
    return {};
  };
  return Run(read, std::move(write), nullptr);
}

Result<void> Server::ServeOn(ProtocolStdio& stdio) {
  ByteReader read = [&stdio](char* buf, std::size_t n) { return stdio.Read(buf, n); };
  LineWriter write = [&stdio](const std::string& bytes) -> Result<void> { return stdio.Write(bytes); };
  return Run(read, std::move(write), [&stdio] { stdio.Ending(); });
}

Result<void> Server::ServeStdio() {
  return ServeOnProcessStdio([this](std::istream& in, std::ostream& out) { return Serve(in, out); });
}

}  // namespace vel::mcpserver
