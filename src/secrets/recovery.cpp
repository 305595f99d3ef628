// What a run that was killed (kill -9, a crash) leaves of the GitOps secrets,
// and how the next run puts it right: the journals of secrets files that it
// was rewriting, and its decrypted copies. A journal is evidence, not an
// order: its earlier bytes are written back only while the file still holds
// what the killed run left there; a whole encryption that sops wrote into the
// very file the run handed it is the run's own result, and nothing is kept;
// anything else stays, and the earlier bytes are kept aside in the private
// cache, with how to delete them once checked. Nothing of a run that still
// goes on is touched: a journal names its writer by process id, start time,
// boot and pid namespace, so a process that took over the id is not taken
// for it.
#include <charconv>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/context.h"
#include "core/filelock.h"
#include "core/filepath.h"
#include "core/format.h"
#include "core/fspath.h"
#include "core/fsutil.h"
#include "core/outfile.h"
#include "encoding/encoding.h"
#include "output/output.h"
#include "secrets/sops.h"
#include "secrets/sops_internal.h"
#include "yaml/yaml.h"

namespace vel::secrets {
namespace internal {
namespace {

constexpr std::string_view kJournalMagicV1 = "vel-sops-journal 1 ";
constexpr std::string_view kJournalMagic = "vel-sops-journal 2\n";
constexpr std::string_view kJournalExt = ".journal";
// A journal being written; it gets its .journal name once it is whole.
constexpr std::string_view kPartialPrefix = ".partial-";

std::string pidText(long long pid) { return std::to_string(pid); }

std::string digestHex(std::string_view bytes) {
  auto d = encoding::SHA256Hex(bytes);
  return d ? *d : std::string();
}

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

// Seconds since 1970 of the file's last change; 0 when unknown.
long long writtenAt(const std::string& path) {
  std::error_code ec;
  auto t = std::filesystem::last_write_time(core::FsPath(path), ec);
  if (ec) return 0;
  auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

std::string field(const std::string& s) { return s.empty() ? "-" : s; }
std::string unfield(std::string_view s) { return s == "-" ? "" : std::string(s); }

// One "name value..." line of the header; rest is moved past it.
std::optional<std::string_view> headerLine(std::string_view& rest, std::string_view name) {
  if (!rest.starts_with(name) || rest.size() <= name.size() || rest[name.size()] != ' ') return std::nullopt;
  auto nl = rest.find('\n');
  if (nl == std::string_view::npos) return std::nullopt;
  std::string_view value = rest.substr(name.size() + 1, nl - name.size() - 1);
  rest.remove_prefix(nl + 1);
  return value;
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at <= s.size()) {
    std::size_t sp = s.find(' ', at);
    if (sp == std::string_view::npos) sp = s.size();
    out.push_back(s.substr(at, sp - at));
    at = sp + 1;
  }
  return out;
}

std::optional<std::size_t> number(std::string_view s) {
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return n;
}

std::optional<JournalRecord> readV1(std::string_view text) {
  std::string_view rest = text.substr(kJournalMagicV1.size());
  std::size_t pathLen = 0, dataLen = 0;
  auto [mid, ec1] = std::from_chars(rest.data(), rest.data() + rest.size(), pathLen);
  if (ec1 != std::errc() || mid == rest.data() + rest.size() || *mid != ' ') return std::nullopt;
  auto [end, ec2] = std::from_chars(mid + 1, rest.data() + rest.size(), dataLen);
  if (ec2 != std::errc() || end == rest.data() + rest.size() || *end != '\n') return std::nullopt;
  std::string_view body = rest.substr(static_cast<std::size_t>(end + 1 - rest.data()));
  if (pathLen == 0 || body.size() < pathLen) return std::nullopt;
  JournalRecord r;
  r.version = 1;
  r.path = std::string(body.substr(0, pathLen));
  if (body.size() == pathLen + dataLen) r.earlier = std::string(body.substr(pathLen));
  return r;
}

// The kept-aside folder: <cache>/vel/sops-kept, the user's alone.
Result<std::string> keptDir(const core::DirEnv& dirs) {
  auto cache = core::UserCacheDirFor(dirs);
  if (!cache) return Fail(cache.error());
  const std::string dir = core::JoinPath(core::JoinPath(*cache, "vel"), "sops-kept");
  if (auto r = core::MkdirAll(dir, 0700); !r) return Fail(r.error());
  if (auto r = CheckOwnFolder(dir); !r) return Fail(r.error());
  return dir;
}

// The earlier bytes in a file of their own (0600) in the kept-aside folder.
Result<std::string> keepAside(const core::DirEnv& dirs, const std::string& path, std::string_view bytes) {
  auto dir = keptDir(dirs);
  if (!dir) return Fail(dir.error());
  core::OutFile f;
  if (auto r = f.CreateTemp(*dir, core::BaseName(path) + "-"); !r) return Fail(r.error());
  if (auto r = f.Write(bytes); !r) return Fail(r.error());
  if (auto r = f.SyncAndClose(); !r) return Fail(r.error());
  f.Keep();
  return f.Path();
}

// A journal that cannot be read goes to the kept-aside folder, never away.
std::string moveAside(const core::DirEnv& dirs, const std::string& journal) {
  auto dir = keptDir(dirs);
  if (!dir) return journal;
  const std::string to = core::JoinPath(*dir, core::BaseName(journal));
  std::error_code ec;
  std::filesystem::rename(core::FsPath(journal), core::FsPath(to), ec);
  return ec ? journal : to;
}

// What the developer is told of a copy kept aside: what it may hold, and how to remove it once checked.
std::string removalHint(const std::string& copy, bool mayHold) {
  return Sprintf("That copy %s decrypted values: once you have checked it, delete it (%s).",
                 mayHold ? "may hold" : "holds", RemoveCommand(copy));
}

void unreadable(const core::DirEnv& dirs, std::ostream& err, const std::string& from, const std::string& claimed,
                const std::optional<std::string>& path) {
  const std::string now = moveAside(dirs, claimed);
  if (path) {
    output::Warn(err,
                 "%s: an unreadable journal of a run that was stopped, kept in %s. %s may hold decrypted values "
                 "or a half-written encryption: check it, then encrypt it (vel secrets encrypt) or take it back "
                 "from git (git checkout -- <file>). %s",
                 from, now, *path, removalHint(now, true));
  } else {
    output::Warn(err,
                 "%s: an unreadable journal of a run that was stopped, kept in %s. A GitOps secrets file it was "
                 "kept for may hold decrypted values: check git status in your GitOps repositories and encrypt "
                 "what is plaintext (vel secrets encrypt). %s",
                 from, now, removalHint(now, true));
  }
}

// Whether the journal's writer has ended; nullopt: it ran in another pid
// namespace and cannot be judged from here.
std::optional<bool> writerEnded(const std::string& journal, const std::string& name,
                                const std::optional<JournalRecord>& record) {
  if (record && record->owner) {
    switch (StateOf(*record->owner)) {
      case OwnerState::Running: return false;
      case OwnerState::Ended: return true;
      case OwnerState::Unknown: return std::nullopt;
    }
  }
  // No identity: the id in the name, and a process started after the journal was written is not its writer.
  auto pid = leadingPid(name);
  if (!pid || *pid == CurrentPid()) return false;
  return !RunsSince(*pid, writtenAt(journal));
}

// One journal of a run that has ended (the recovery lock is held): taken over
// under this process's id, then judged by what the file holds now.
void recoverJournal(const core::Context& ctx, const core::DirEnv& dirs, std::ostream& err, const std::string& dir,
                    const std::string& name) {
  const std::string from = core::JoinPath(dir, name);
  auto text = core::ReadFile(from);
  std::optional<JournalRecord> record = text ? ReadJournal(*text) : std::nullopt;
  auto ended = writerEnded(from, name, record);
  if (!ended) {
    if (record) {
      output::Warn(err, "%s is being rewritten by a run in another process namespace (a container?); left to it. "
                   "Its journal: %s.",
                   record->path, from);
    }
    return;
  }
  if (!*ended) return;
  const std::string claimed = core::JoinPath(dir, pidText(CurrentPid()) + name.substr(name.find('-')));
  std::error_code ec;
  std::filesystem::rename(core::FsPath(from), core::FsPath(claimed), ec);
  if (ec) return;
  if (!record || !record->earlier) {
    unreadable(dirs, err, from, claimed, record ? std::optional<std::string>(record->path) : std::nullopt);
    return;
  }
  const std::string& path = record->path;
  const std::string& earlier = *record->earlier;
  if (auto link = LinkOnSecretsPath(ctx, path)) {
    output::Warn(err, "%s was left unfinished by a run that was stopped, and %s is now a symbolic link: not written "
                 "through it; its earlier content stays in %s.",
                 path, *link, claimed);
    return;
  }
  auto now = core::ReadFile(path);
  auto done = [&] { (void)core::RemoveFile(claimed); };
  if (now && *now == earlier) return done();  // nothing to put back
  // What the stopped run left: the plaintext it wrote (by its digest), or sops's unfinished write over it.
  const bool left = now && ((record->version >= 2 && digestHex(*now) == record->leftDigest) ||
                            IsUnfinishedSopsWrite(*now));
  if (left) {
    if (auto r = RestoreBytes(path, earlier); !r) {
      output::Warn(err, "%v (its earlier content stays in %s)", r.error(), claimed);
      return;
    }
    done();
    output::Warn(err, "%s was left unfinished by a run that was stopped; its earlier content is back.", path);
    return;
  }
  // The run's own finished encryption: sops wrote its whole document into the very file the run handed it,
  // which nothing has put another file in place of since. It covers what the run found: nothing to keep.
  if (now && !record->file.empty() && IsWholeSopsWrite(*now) && FileIdentity(path) == record->file) {
    done();
    output::Info(err, "%s: a run that was stopped had finished encrypting it; nothing to put back.", path);
    return;
  }
  // A pull, the developer's own change, a file or folder gone: it stays as it is.
  auto kept = keepAside(dirs, path, earlier);
  if (!kept) {
    output::Warn(err, "%s was changed since a run that was stopped left it, and stays as it is; the content the run "
                 "found stays in %s (%v).",
                 path, claimed, kept.error());
    return;
  }
  done();
  const std::string hint = removalHint(*kept, IsSopsText(earlier));
  if (record->version < 2 && now && !IsSopsText(*now)) {
    output::Warn(err,
                 "%s may hold decrypted values of a run that was stopped: it stays as it is (check it and "
                 "encrypt it with vel secrets encrypt); the content the run found is kept in %s. %s",
                 path, *kept, hint);
    return;
  }
  output::Warn(err,
               "%s was changed since a run that was stopped left it, and stays as it is; the content the run "
               "found is kept in %s. %s",
               path, *kept, hint);
}

void recoverJournals(const core::Context& ctx, const core::DirEnv& dirs, std::ostream& err) {
  auto cache = core::UserCacheDirFor(dirs);
  if (!cache) return;  // no folder, so no journal either
  auto dir = JournalDir(dirs, false);
  if (!dir) {
    if (!dir.error().Is(core::kNotExist)) output::Warn(err, "Journals of stopped runs not read: %v", dir.error());
    return;
  }
  // One recovering run at a time; writers of journals do not wait for it.
  auto lock = core::FileLock::Acquire(*dir + ".lock");
  if (!lock) {
    output::Warn(err, "Journals of stopped runs not read: %v", lock.error());
    return;
  }
  for (const auto& name : entryNames(*dir)) {
    if (name.starts_with(kPartialPrefix)) {
      // Killed while writing it: the file it was for had not been touched yet.
      if (ownerGone(leadingPid(std::string_view(name).substr(kPartialPrefix.size())))) {
        (void)core::RemoveFile(core::JoinPath(*dir, name));
      }
    } else if (name.ends_with(kJournalExt) && leadingPid(name)) {
      recoverJournal(ctx, dirs, err, *dir, name);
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

std::string EncodeJournal(std::string_view path, std::string_view bytes, std::string_view left,
                          const ProcessIdentity& owner, std::string_view file) {
  std::string out(kJournalMagic);
  out += "path " + std::to_string(path.size()) + " " + std::string(path) + "\n";
  out += "left " + digestHex(left) + "\n";
  out += "earlier " + std::to_string(bytes.size()) + " " + digestHex(bytes) + "\n";
  out +=
      "owner " + pidText(owner.pid) + " " + field(owner.start) + " " + field(owner.boot) + " " + field(owner.ns) + "\n";
  out += "file " + field(std::string(file)) + "\n\n";
  out += bytes;
  return out;
}

std::optional<JournalRecord> ReadJournal(std::string_view text) {
  if (text.starts_with(kJournalMagicV1)) return readV1(text);
  if (!text.starts_with(kJournalMagic)) return std::nullopt;
  std::string_view rest = text.substr(kJournalMagic.size());
  JournalRecord r;
  // path <length> <path>: the length first, since a path may hold any character.
  if (!rest.starts_with("path ")) return std::nullopt;
  rest.remove_prefix(5);
  auto sp = rest.find(' ');
  auto len = sp == std::string_view::npos ? std::nullopt : number(rest.substr(0, sp));
  if (!len || *len == 0 || rest.size() < sp + 1 + *len + 1 || rest[sp + 1 + *len] != '\n') return std::nullopt;
  r.path = std::string(rest.substr(sp + 1, *len));
  rest.remove_prefix(sp + 1 + *len + 1);
  auto left = headerLine(rest, "left");
  auto earlier = headerLine(rest, "earlier");
  auto owner = headerLine(rest, "owner");
  // Which file it was for; journals of earlier versions do not say.
  auto file = headerLine(rest, "file");
  if (!left || !earlier || !owner || !rest.starts_with("\n")) return r;  // the path alone is known
  rest.remove_prefix(1);
  r.leftDigest = std::string(*left);
  if (file) r.file = unfield(*file);
  auto e = words(*earlier);
  auto o = words(*owner);
  if (o.size() == 4) {
    if (auto pid = number(o[0])) r.owner = ProcessIdentity{static_cast<long long>(*pid), unfield(o[1]), unfield(o[2]),
                                                           unfield(o[3])};
  }
  if (e.size() == 2 && number(e[0]) == rest.size() && digestHex(rest) == e[1]) r.earlier = std::string(rest);
  return r;
}

std::optional<std::pair<std::string, std::string>> DecodeJournal(std::string_view text) {
  auto r = ReadJournal(text);
  if (!r || !r->earlier) return std::nullopt;
  return std::pair<std::string, std::string>(r->path, *r->earlier);
}

bool IsWholeSopsWrite(std::string_view text) {
  // sops writes its metadata last; a whole document has it with its MAC and version, and a final line break.
  if (!text.ends_with('\n')) return false;
  auto doc = yaml::Parse(text);
  if (!doc || doc->Root() == nullptr || !doc->Root()->IsMapping()) return false;
  const yaml::Node* meta = doc->Root()->Find("sops");
  return meta != nullptr && meta->IsMapping() && meta->Find("mac") != nullptr && meta->Find("version") != nullptr;
}

bool IsUnfinishedSopsWrite(std::string_view text) {
  if (text.empty()) return true;
  if (text.find("ENC[") == std::string_view::npos) return false;
  return !IsWholeSopsWrite(text);
}

Result<FileJournal> FileJournal::Begin(const core::Context& ctx, const core::DirEnv& dirs, const std::string& path,
                                       std::string bytes,
                                       std::optional<std::string_view> left) {
  auto wrap = [&](const Error& e) { return Fail(Errorf("keep the earlier content of %s: %w", path, e)); };
  auto abs = absolutePath(ctx, path);
  if (!abs) return wrap(abs.error());
  auto dir = JournalDir(dirs, true);
  if (!dir) return wrap(dir.error());
  const std::string pid = pidText(CurrentPid());
  core::OutFile f;
  if (auto r = f.CreateTemp(*dir, std::string(kPartialPrefix) + pid + "-"); !r) return wrap(r.error());
  if (auto r = f.Write(
          EncodeJournal(*abs, bytes, left ? *left : std::string_view(bytes), SelfIdentity(), FileIdentity(*abs)));
      !r) {
    return wrap(r.error());
  }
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

void RecoverInterruptedRuns(const core::Context& ctx) {
  const core::DirEnv dirs = core::DirEnvOf(ctx);
  std::ostream& err = ctx.Err();
  internal::recoverJournals(ctx, dirs, err);
  internal::removeDecryptedCopies(dirs, err);
}

}  // namespace vel::secrets
