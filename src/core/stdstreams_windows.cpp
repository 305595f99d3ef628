// A console shows what WriteFile gives it in its own code page (often 437 or
// 1252), which spells "❌" as three wrong characters; Windows programs write
// UTF-16 to a console instead. Files and pipes get the bytes as they are.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

#include "core/stdstreams.h"
#include "core/utf8.h"
#include "core/wintext.h"

namespace vel::core {
namespace {

// The handle behind a C runtime descriptor when it is a console's, else null.
// Asked on every write: the tool server points descriptor 1 elsewhere.
HANDLE ConsoleOf(int fd) {
  auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  DWORD mode = 0;
  if (h == INVALID_HANDLE_VALUE || h == nullptr || GetConsoleMode(h, &mode) == 0) return nullptr;
  return h;
}

// One console writer per descriptor: a character cut between two writes is
// held back until its last byte comes.
class ConsoleText {
 public:
  bool Write(HANDLE h, const char* data, std::size_t n) {
    std::lock_guard lock(mu_);
    pending_.append(data, n);
    const std::size_t keep = Utf8IncompleteTail(pending_);
    std::wstring text = win::Wide(std::string_view(pending_).substr(0, pending_.size() - keep));
    pending_.erase(0, pending_.size() - keep);
    const wchar_t* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      DWORD chunk = left > 16384 ? 16384 : static_cast<DWORD>(left);
      DWORD done = 0;
      if (WriteConsoleW(h, p, chunk, &done, nullptr) == 0 || done == 0) return false;
      p += done;
      left -= done;
    }
    return true;
  }

 private:
  std::mutex mu_;
  std::string pending_;
};

ConsoleText& ConsoleFor(int fd) {
  static auto* out = new ConsoleText;  // never destroyed: detached threads may write late
  static auto* err = new ConsoleText;
  return fd == 1 ? *out : *err;
}

std::size_t WriteStd(int fd, std::FILE* stream, const char* data, std::size_t n) {
  if (HANDLE h = ConsoleOf(fd); h != nullptr) {
    std::fflush(stream);  // what stdio still holds goes first
    if (ConsoleFor(fd).Write(h, data, n)) return n;
    errno = EIO;
    return 0;
  }
  return std::fwrite(data, 1, n, stream);
}

class StderrBuf : public std::streambuf {
 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    return static_cast<std::streamsize>(WriteStd(2, stderr, s, static_cast<std::size_t>(n)));
  }
  int sync() override { return std::fflush(stderr) == 0 ? 0 : -1; }
};

}  // namespace

void PrepareStdStreams() {
  ::_setmode(1, _O_BINARY);
  ::_setmode(2, _O_BINARY);
}

std::size_t WriteStdout(const char* data, std::size_t n) { return WriteStd(1, stdout, data, n); }

std::ostream& StdErrStream() {
  static auto* stream = new std::ostream(new StderrBuf);  // never destroyed, like std::cerr
  return *stream;
}

// Not ExitProcess (what _Exit calls): it stops the other threads and then runs
// the libraries' detach routines, which hang on a lock a stopped thread held.
void EndProcessNow(int status) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  std::_Exit(status);  // not reached: the call above does not return for the calling process
}

}  // namespace vel::core
