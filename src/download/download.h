// The verified download of one file, shared by the installers (the tool's
// own update, the managed sops): the body is streamed into a file the caller
// made, bounded in size, checked for its announced length and its SHA-256
// digest, and stopped by an interrupt or terminate request; the caller's file
// removes itself on every path out unless the caller keeps it. On a terminal
// it shows how far it is. Each installer words the failures its own way.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace vel::core {
class OutFile;
}
namespace vel::executil {
class InterruptWatch;
}
namespace vel::httpclient {
class Transport;
}

namespace vel::download {

// The line that tells how far a download is, drawn again in place ("\r") at
// most once per `every` on the clock given; Done clears it, so the next
// message starts on an empty line.
class Progress {
 public:
  static constexpr std::chrono::milliseconds kEvery{250};

  Progress(std::ostream& out, std::function<core::Clock::time_point()> now, std::chrono::milliseconds every = kEvery);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // The length the answer announced; nullopt when it gave none.
  void Total(std::optional<std::uint64_t> total) { total_ = total; }
  // bytes more have arrived.
  void Add(std::uint64_t bytes);
  // Clears the line when one is shown.
  void Done();

 private:
  void draw();

  std::ostream* out_;
  std::function<core::Clock::time_point()> now_;
  std::chrono::milliseconds every_;
  std::optional<std::uint64_t> total_;
  std::uint64_t received_ = 0;
  std::optional<core::Clock::time_point> drawn_;
  std::size_t width_ = 0;  // of the widest line shown; 0 when none is
};

// "512 B", "1.5 KiB", "12.0 MiB", "1.2 GiB" (tenths cut, not rounded).
std::string SizeText(std::uint64_t bytes);
// "Downloaded 1.5 MiB of 12.0 MiB (12%)", or "Downloaded 1.5 MiB" without a total.
std::string ProgressText(std::uint64_t received, std::optional<std::uint64_t> total);

struct Request {
  std::string url;
  std::chrono::milliseconds timeout{0};  // the whole transfer
  std::size_t maxBytes = 0;              // more than this is refused
  bool followRedirects = true;
  std::string_view redirectRefusal = "refusing to follow a redirect to %q";
  std::string sha256;  // lower-case hexadecimal digits; empty: not checked
  // The statuses that carry the file: 200 alone, or any of 200..299.
  bool anySuccess = false;
};

// What stopped a download, in the order it is checked.
enum class Fault { Interrupted, Write, Transport, Status, TooLarge, CutShort, Digest };

struct Failure {
  Fault fault;
  int signal = 0;                             // Interrupted: the request's signal number
  std::optional<Error> cause;                 // Write, Transport; Digest when none could be computed
  int status = 0;                             // Status
  std::uint64_t received = 0, announced = 0;  // CutShort
  std::string actual;                         // Digest: the file's digest
};

// Downloads request.url through transport into `into` (open for writing).
// interrupts: a request seen there stops the transfer. progress: where it is
// shown (null: nowhere); cleared before this returns.
std::expected<void, Failure> Fetch(const httpclient::Transport& transport, const Request& request, core::OutFile& into,
                                   executil::InterruptWatch& interrupts, Progress* progress);

}  // namespace vel::download
