// What a run that was killed (kill -9, a crash) leaves of the GitOps secrets,
// and how the next run puts it right: the journals of secrets files that it
// was rewriting, and its decrypted copies. Each is named with its owner's
// process id, so that nothing of a run that still goes on is touched.
#include <charconv>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/filepath.h"
#include "core/format.h"
#include "core/fspath.h"
#include "core/fsutil.h"
#include "core/outfile.h"
#include "output/output.h"
#include "secrets/sops.h"
#include "secrets/sops_internal.h"

namespace vel::secrets {
namespace internal {
namespace {

constexpr std::string_view kJournalMagic = "vel-sops-journal 1 ";
constexpr std::string_view kJournalExt = ".journal";
// A journal being written; it gets its .journal name once it is whole.
constexpr std::string_view kPartialPrefix = ".partial-";

std::string pidText(long long pid) { return std::to_string(pid); }

// The process id that begins s and is followed by "-".
std::optional<long long> leadingPid(std::string_view s) {
  long long pid = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), pid);
  if (ec != std::errc() || end == s.data() || end == s.data() + s.size() || *end != '-' || s.front() == '-') {
    return std::nullopt;
  }
  return pid;
}

// The entry belongs to a process of this user that has ended.
bool ownerGone(std::optional<long long> pid) { return pid && *pid != CurrentPid() && ProcessGone(*pid); }

std::vector<std::string> entryNames(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(core::FsPath(dir), ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    names.push_back(core::PathText(it->path().filename()));
  }
  return names;
}

bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(core::FsPath(path), ec));
}

bool isLink(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(core::FsPath(path), ec));
}

// One journal of a run that has ended: taken over under this process's id
// (so that two runs never restore it at once, and a kill now leaves it to
// the next run), then its bytes written back.
void recoverJournal(std::ostream& err, const std::string& dir, const std::string& name) {
  const std::string from = core::JoinPath(dir, name);
  const std::string claimed =
      core::JoinPath(dir, pidText(CurrentPid()) + name.substr(name.find('-')));
  std::error_code ec;
  std::filesystem::rename(core::FsPath(from), core::FsPath(claimed), ec);
  if (ec) return;  // another run took it first
  auto text = core::ReadFile(claimed);
  auto journal = text ? DecodeJournal(*text) : std::nullopt;
  if (!journal) {
    output::Warn(err, "Removed %s: an unreadable journal of a run that was stopped.", from);
    (void)core::RemoveFile(claimed);
    return;
  }
  const auto& [path, bytes] = *journal;
  if (!exists(core::DirName(path))) {
    output::Warn(err, "Dropped the journal of %s: its folder no longer exists.", path);
    (void)core::RemoveFile(claimed);
    return;
  }
  if (isLink(path)) {
    output::Warn(err, "%s was left unfinished by a run that was stopped, and is now a symbolic link: not written "
                 "through it; its earlier content stays in %s.",
                 path, claimed);
    return;
  }
  if (auto r = RestoreBytes(path, bytes); !r) {
    output::Warn(err, "%v (its earlier content stays in %s)", r.error(), claimed);
    return;
  }
  (void)core::RemoveFile(claimed);
  output::Warn(err, "%s was left unfinished by a run that was stopped; its earlier content is back.", path);
}

void recoverJournals(const core::DirEnv& dirs, std::ostream& err) {
  auto cache = core::UserCacheDirFor(dirs);
  if (!cache) return;  // no folder, so no journal either
  auto dir = JournalDir(dirs, false);
  if (!dir) {
    if (!dir.error().Is(core::kNotExist)) output::Warn(err, "Journals of stopped runs not read: %v", dir.error());
    return;
  }
  for (const auto& name : entryNames(*dir)) {
    if (name.starts_with(kPartialPrefix)) {
      // Killed while writing it: the file it was for had not been touched yet.
      if (ownerGone(leadingPid(std::string_view(name).substr(kPartialPrefix.size())))) {
        (void)core::RemoveFile(core::JoinPath(*dir, name));
      }
    } else if (name.ends_with(kJournalExt) && ownerGone(leadingPid(name))) {
      recoverJournal(err, *dir, name);
    }
  }
}

void removeDecryptedCopies(const core::DirEnv& dirs, std::ostream& err) {
  const std::string tmp = core::TempDirFor(dirs);
  const std::string_view prefix = kDecryptedPrefix;
  for (const auto& name : entryNames(tmp)) {
    if (!name.starts_with(prefix) || !ownerGone(leadingPid(std::string_view(name).substr(prefix.size())))) continue;
    const std::string dir = core::JoinPath(tmp, name);
    // Only a folder of this user's own: another user's (or a link) is left alone.
    if (!CheckOwnFolder(dir)) continue;
    RemoveTree(dir);
    output::Warn(err, "Removed %s: a decrypted copy left by a run that was stopped.", dir);
  }
}

}  // namespace

std::string DecryptedCopyPrefix() { return std::string(kDecryptedPrefix) + pidText(CurrentPid()) + "-"; }

Result<std::string> JournalDir(const core::DirEnv& dirs, bool create) {
  auto cache = core::UserCacheDirFor(dirs);
  if (!cache) return Fail(cache.error());
  const std::string dir = core::JoinPath(core::JoinPath(*cache, "vel"), "sops-journal");
  if (create) {
    if (auto r = core::MkdirAll(dir, 0700); !r) return Fail(r.error());
  } else if (!exists(dir)) {
    return Fail(Error(dir + ": no journal folder", core::kNotExist));
  }
  if (auto r = CheckOwnFolder(dir); !r) return Fail(r.error());
  return dir;
}

std::string EncodeJournal(std::string_view path, std::string_view bytes) {
  std::string out(kJournalMagic);
  out += std::to_string(path.size()) + " " + std::to_string(bytes.size()) + "\n";
  out += path;
  out += bytes;
  return out;
}

std::optional<std::pair<std::string, std::string>> DecodeJournal(std::string_view text) {
  if (!text.starts_with(kJournalMagic)) return std::nullopt;
  std::string_view rest = text.substr(kJournalMagic.size());
  std::size_t pathLen = 0, dataLen = 0;
  auto [mid, ec1] = std::from_chars(rest.data(), rest.data() + rest.size(), pathLen);
  if (ec1 != std::errc() || mid == rest.data() + rest.size() || *mid != ' ') return std::nullopt;
  auto [end, ec2] = std::from_chars(mid + 1, rest.data() + rest.size(), dataLen);
  if (ec2 != std::errc() || end == rest.data() + rest.size() || *end != '\n') return std::nullopt;
  std::string_view body = rest.substr(static_cast<std::size_t>(end + 1 - rest.data()));
  if (pathLen == 0 || body.size() != pathLen + dataLen) return std::nullopt;
  return std::pair<std::string, std::string>(body.substr(0, pathLen), body.substr(pathLen));
}

Result<FileJournal> FileJournal::Begin(const core::DirEnv& dirs, const std::string& path, std::string bytes) {
  auto wrap = [&](const Error& e) { return Fail(Errorf("keep the earlier content of %s: %w", path, e)); };
  auto abs = absolutePath(path);
  if (!abs) return wrap(abs.error());
  auto dir = JournalDir(dirs, true);
  if (!dir) return wrap(dir.error());
  const std::string pid = pidText(CurrentPid());
  core::OutFile f;
  if (auto r = f.CreateTemp(*dir, std::string(kPartialPrefix) + pid + "-"); !r) return wrap(r.error());
  if (auto r = f.Write(EncodeJournal(*abs, bytes)); !r) return wrap(r.error());
  if (auto r = f.SyncAndClose(); !r) return wrap(r.error());
  const std::string journal = core::JoinPath(*dir, pid + "-" + core::TempNameSuffix() + std::string(kJournalExt));
  if (auto r = f.MoveTo(journal); !r) return wrap(r.error());
  return FileJournal(journal, *abs, std::move(bytes));
}

Result<void> FileJournal::Restore() {
  auto r = RestoreBytes(path_, bytes_);
  if (!r) journal_.clear();  // the next run tries again
  return r;
}

void FileJournal::Drop() {
  if (!journal_.empty()) (void)core::RemoveFile(journal_);
  journal_.clear();
}

FileJournal::~FileJournal() { Drop(); }

FileJournal::FileJournal(FileJournal&& o) noexcept
    : journal_(std::move(o.journal_)), path_(std::move(o.path_)), bytes_(std::move(o.bytes_)) {
  o.journal_.clear();
}

FileJournal& FileJournal::operator=(FileJournal&& o) noexcept {
  if (this != &o) {
    Drop();
    journal_ = std::move(o.journal_);
    path_ = std::move(o.path_);
    bytes_ = std::move(o.bytes_);
    o.journal_.clear();
  }
  return *this;
}

}  // namespace internal

void RecoverInterruptedRuns(const core::DirEnv& dirs, std::ostream& err) {
  internal::recoverJournals(dirs, err);
  internal::removeDecryptedCopies(dirs, err);
}

}  // namespace vel::secrets
