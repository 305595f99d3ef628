// Drives a Server over in-memory pipes: the test writes request lines and
// reads answer lines while Serve runs on a thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <istream>
#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

#include "core/error.h"
#include "mcpserver/server.h"

namespace vel::mcpserver::testing {

// Bytes in flight between two threads; reading blocks until data or close.
struct Channel {
  std::mutex mu;
  std::condition_variable cv;
  std::string data;
  bool closed = false;

  void Put(std::string_view s) {
    {
      std::lock_guard<std::mutex> lock(mu);
      data.append(s);
    }
    cv.notify_all();
  }
  void Close() {
    {
      std::lock_guard<std::mutex> lock(mu);
      closed = true;
    }
    cv.notify_all();
  }
};

class ReadBuf : public std::streambuf {
 public:
  explicit ReadBuf(Channel& c) : c_(c) {}

 protected:
  int_type underflow() override {
    std::unique_lock<std::mutex> lock(c_.mu);
    c_.cv.wait(lock, [&] { return !c_.data.empty() || c_.closed; });
    if (c_.data.empty()) return traits_type::eof();
    buf_.swap(c_.data);
    c_.data.clear();
    setg(buf_.data(), buf_.data(), buf_.data() + buf_.size());
    return traits_type::to_int_type(buf_[0]);
  }

 private:
  Channel& c_;
  std::string buf_;
};

class WriteBuf : public std::streambuf {
 public:
  explicit WriteBuf(Channel& c) : c_(c) {}

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    c_.Put(std::string_view(s, static_cast<std::size_t>(n)));
    return n;
  }
  int_type overflow(int_type ch) override {
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      char c = traits_type::to_char_type(ch);
      c_.Put(std::string_view(&c, 1));
    }
    return traits_type::not_eof(ch);
  }

 private:
  Channel& c_;
};

class LineDriver {
 public:
  explicit LineDriver(Server& server)
      : LineDriver([&server](std::istream& in, std::ostream& out) { return server.Serve(in, out); }) {}
  // Runs serve over the pipes instead: whatever serves on a pair of streams.
  explicit LineDriver(std::function<Result<void>(std::istream&, std::ostream&)> serve)
      : inBuf_(toServer_), outBuf_(fromServer_), in_(&inBuf_), out_(&outBuf_) {
    thread_ = std::thread([this, serve = std::move(serve)] {
      Result<void> r = serve(in_, out_);
      std::lock_guard<std::mutex> lock(doneMu_);
      result_ = r;
      done_ = true;
      doneCv_.notify_all();
    });
  }
  ~LineDriver() {
    toServer_.Close();
    if (thread_.joinable()) thread_.join();
  }
  LineDriver(const LineDriver&) = delete;
  LineDriver& operator=(const LineDriver&) = delete;

  void Send(const std::string& line) { toServer_.Put(line + "\n"); }
  void SendRaw(const std::string& bytes) { toServer_.Put(bytes); }
  void CloseInput() { toServer_.Close(); }

  // The next answer line (without its newline), or nothing within the timeout.
  std::optional<std::string> Next(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(fromServer_.mu);
    bool got = fromServer_.cv.wait_for(lock, timeout, [&] { return fromServer_.data.find('\n') != std::string::npos; });
    if (!got) return std::nullopt;
    std::size_t nl = fromServer_.data.find('\n');
    std::string line = fromServer_.data.substr(0, nl);
    fromServer_.data.erase(0, nl + 1);
    return line;
  }

  // Waits for Serve to return; its result, or nothing within the timeout.
  std::optional<Result<void>> WaitDone(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(doneMu_);
    if (!doneCv_.wait_for(lock, timeout, [&] { return done_; })) return std::nullopt;
    return result_;
  }

 private:
  Channel toServer_;
  Channel fromServer_;
  ReadBuf inBuf_;
  WriteBuf outBuf_;
  std::istream in_;
  std::ostream out_;
  std::mutex doneMu_;
  std::condition_variable doneCv_;
  bool done_ = false;
  Result<void> result_;
  std::thread thread_;
};

}  // namespace vel::mcpserver::testing
