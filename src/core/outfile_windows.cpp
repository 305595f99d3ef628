/*
 * OutFile on Windows keeps the same call order and the same named_ cleanup as the POSIX side,
 * through the C runtime's wide-character calls. Temporary files are always named at creation, and
 * SetMode does nothing. MoveTo replaces the target through win::MoveReplacing.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "core/format.h"
#include "core/outfile.h"
#include "core/wintext.h"

namespace vel::core {
namespace {

Error OpError(std::string_view op, const std::string& path, int err) {
  return Error(Sprintf("%s %s: %s", std::string(op), path, ErrnoText(err)));
}


}  // namespace

OutFile::~OutFile() {
  fd_.Reset();
  if (named_) ::_wunlink(win::Wide(path_).c_str());
}

Result<void> OutFile::Create(const std::string& path, bool exclusive) {
  std::wstring wide = win::Wide(path);
  if (!exclusive && ::_wunlink(wide.c_str()) != 0 && errno != ENOENT) return Fail(OpError("remove", Shown(path), errno));
  // _O_BINARY writes the bytes unchanged, _O_NOINHERIT keeps the descriptor from child processes,
  // and _O_EXCL makes the open fail on a name that exists.
  Fd fd(::_wopen(wide.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE));
  if (!fd) {
    Error e = OpError("open", Shown(path), errno);
    if (errno == EEXIST) e.WithCode(kExists);
    return Fail(e);
  }
  fd_ = std::move(fd);
  path_ = path;
  named_ = true;
  return {};
}

Result<void> OutFile::CreateTemp(const std::string& dir, std::string_view prefix) { return CreateNamedTemp(dir, prefix); }

Result<void> OutFile::Write(std::string_view data) {
  while (!data.empty()) {
    // _write takes an unsigned count and returns an int, so each call is capped at 1<<30 bytes; a
    // 3 GiB buffer takes three calls.
    unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(data.size(), 1u << 30));
    int n = ::_write(fd_.Get(), data.data(), chunk);
    if (n < 0) return Fail(OpError("write", Shown(path_), errno));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> OutFile::SetMode(unsigned) { return {}; }

Result<void> OutFile::SyncAndClose() {
  // The descriptor is closed whether or not _commit succeeded, so errno is saved first. A commit
  // failure is reported ahead of a close failure.
  bool synced = ::_commit(fd_.Get()) == 0;
  int syncErr = errno;
  int closeErr = fd_.Close();
  if (!synced) return Fail(OpError("sync", Shown(path_), syncErr));
  if (closeErr != 0) return Fail(OpError("close", Shown(path_), closeErr));
  return {};
}

Result<void> OutFile::MoveTo(const std::string& target) {
  // A nonzero code is a Windows error number; its text is lowercased to match the errno-style
  // messages.
  if (DWORD code = win::MoveReplacing(win::Wide(path_), win::Wide(target)); code != 0) {
    const std::string reason = LowerErrorText(win::ErrorText(code));
    if (!shown_.empty()) return Fail(Error(Sprintf("replace %s: %s", shown_, reason)));
    return Fail(Error(Sprintf("rename %s %s: %s", path_, target, reason)));
  }
  named_ = false;
  return {};
}

}  // namespace vel::core
