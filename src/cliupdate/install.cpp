#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "cliupdate/cliupdate.h"
#include "cliupdate/internal.h"
#include "core/context.h"
#include "core/format.h"
#include "core/fspath.h"
#include "core/fsutil.h"
#include "core/outfile.h"
#include "core/strings.h"
#include "download/download.h"
#include "encoding/encoding.h"
#include "executil/executil.h"
#include "httpclient/httpclient.h"
#include "httpclient/transport.h"
#include "output/output.h"
#include "platform/platform.h"

namespace vel::cliupdate {

namespace {

Result<void> FileSystemRename(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::rename(core::FsPath(from), core::FsPath(to), ec);
  if (ec) return Fail(Sprintf("rename %s %s: %s", from, to, core::LowerErrorText(ec.message())));
  return {};
}

Result<void> FileSystemLink(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::create_hard_link(core::FsPath(from), core::FsPath(to), ec);
  if (!ec) return {};
  // A file system without hard links still gets its backup.
  std::error_code copyErr;
  std::filesystem::copy_file(core::FsPath(from), core::FsPath(to), copyErr);
  if (copyErr) return Fail(Sprintf("link %s %s: %s", from, to, core::LowerErrorText(ec.message())));
  return {};
}

void RemoveQuietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(core::FsPath(path), ec);
}

std::string NormalizedDigest(std::string_view hex) { return core::ToLowerASCII(core::TrimSpace(hex)); }

// This platform's published checksum; empty when the manifest has none.
std::string PublishedDigest(const Manifest& manifest) {
  if (auto it = manifest.sha256.find(PlatformKey()); it != manifest.sha256.end()) return NormalizedDigest(it->second);
  return {};
}

// The address and every redirect must be https (or plain http to a loopback
// host): without a published checksum that connection is all that vouches
// for the file. A published checksum that could not be verified stops before
// downloading.
Result<void> CheckDownloadable(const std::string& address, bool verify) {
  if (auto ok = httpclient::RequireSecureURL(address, kInsecureRefusal); !ok) {
    return Fail(Errorf("download update: %w", ok.error()));
  }
  if (verify) {
    if (auto ok = encoding::DigestAvailable(); !ok) return Fail(Errorf("download update: %w", ok.error()));
  }
  return {};
}

// What the download into temp is checked against: expected is the published
// checksum (empty: none), shown the address as messages show it.
struct DownloadCheck {
  std::string expected;
  std::string shown;
};

// What a failed download of the release file says.
Error updateDownloadError(const download::Failure& f, const DownloadCheck& check) {
  const std::string& shown = check.shown;
  switch (f.fault) {
    case download::Fault::Interrupted: return executil::InterruptError("download update", f.signal);
    case download::Fault::Write: return Errorf("write update: %w", *f.cause);
    case download::Fault::Transport: return Errorf("download update: %w", *f.cause);
    case download::Fault::Status: return Error(Sprintf("download update: HTTP %d", f.status));
    case download::Fault::TooLarge:
      return Errorf("download update: %w",
                    Error(Sprintf("release file %s is larger than %d bytes; not installed", shown, kDownloadLimit)));
    case download::Fault::CutShort:
      return Errorf("download update: %w",
                    Error(Sprintf("release file %s cut short: %d of %d bytes", shown, f.received, f.announced)));
    case download::Fault::Digest:
      if (f.cause) return Errorf("download update: %w", *f.cause);
      // Checked before the file gets a name: a wrong file is never named at all.
      return Error(Sprintf("checksum of %s does not match the release manifest (expected %s, got %s); not installed",
                           shown, check.expected, f.actual));
  }
  return Error("download update: failed");
}

// Downloads the release file into temp through transport; Ctrl-C or a
// terminate request seen by interrupts stops it.
Result<void> Download(const std::string& address, core::OutFile& temp, executil::InterruptWatch& interrupts,
                      const DownloadCheck& check, const httpclient::Transport& transport,
                      download::Progress* progress) {
  download::Request req;
  req.url = address;
  req.timeout = kDownloadTimeout;
  req.maxBytes = kDownloadLimit;
  req.redirectRefusal = kInsecureRefusal;
  req.sha256 = check.expected;
  if (auto r = download::Fetch(transport, req, temp, interrupts, progress); !r) {
    return Fail(updateDownloadError(r.error(), check));
  }
  return {};
}

}  // namespace

Result<std::string> ExecutablePath() {
  auto path = SystemExecutablePath();
  if (!path) return Fail(Errorf("resolve executable: %w", path.error()));
  std::error_code ec;
  auto resolved = std::filesystem::canonical(core::FsPath(*path), ec);
  if (ec) {
    return Fail(Errorf("resolve executable symlink: %w", Error(Sprintf("%s: %s", *path, core::LowerErrorText(ec.message())))));
  }
  return core::PathText(resolved);
}

ReplaceOrder HostReplaceOrder() { return platform::IsWindows() ? ReplaceOrder::Swap : ReplaceOrder::Over; }

Result<void> ReplaceExecutable(const std::string& newFile, const std::string& exePath, ReplaceOrder order,
                               const FileMoves& moves) {
  const RenameFunc move = moves.rename ? moves.rename : RenameFunc(FileSystemRename);
  const RenameFunc link = moves.link ? moves.link : RenameFunc(FileSystemLink);
  const std::string backup = exePath + ".old";
  RemoveQuietly(backup);
  if (order == ReplaceOrder::Over) {
    if (auto r = link(exePath, backup); !r) return Fail(Errorf("backup current binary: %w", r.error()));
    if (auto r = move(newFile, exePath); !r) {
      RemoveQuietly(backup);  // the executable never left its place
      return Fail(Errorf("install update: %w", r.error()));
    }
    RemoveQuietly(backup);
    return {};
  }
  if (auto r = move(exePath, backup); !r) return Fail(Errorf("backup current binary: %w", r.error()));
  if (auto r = move(newFile, exePath); !r) {
    if (auto back = move(backup, exePath); !back) {
      // Neither executable is in place: tell the user where the old one is.
      return Fail(Errorf("install update: %w; restoring the previous executable failed too (%s); it is kept at %s",
                         r.error(), back.error().Message(), backup));
    }
    return Fail(Errorf("install update: %w", r.error()));
  }
  // Windows cannot remove the running executable's file; the next update does.
  RemoveQuietly(backup);
  return {};
}

Result<void> UpdateNow(const std::string& version, const std::string& build, std::string_view url,
                       const core::Context& env, const httpclient::Transport& transport, bool terminal) {
  std::ostream& err = env.Err();
  auto checked = Check(version, build, url, transport);
  if (!checked) return Fail(checked.error());
  const std::string label = checked->manifest.Label();
  if (!checked->newer) {
    output::OK(err, "vel CLI is already up to date (%s).", CurrentVersion{version, build}.Label());
    return {};
  }
  auto address = DownloadURL(checked->manifest, env);
  if (!address) return Fail(address.error());

  const std::string expected = PublishedDigest(checked->manifest);
  const bool verify = !expected.empty();
  if (auto ok = CheckDownloadable(*address, verify); !ok) return ok;

  auto exe = ExecutablePath();
  if (!exe) return Fail(exe.error());

  // Messages never show a password the address may hold.
  const std::string shown = httpclient::RedactURL(*address);
  if (verify) {
    output::Info(err, "Downloading vel %s from %s...", label, shown);
  } else {
    output::Info(err, "Downloading vel %s from %s (no checksum published)...", label, shown);
  }

  // The temporary file sits beside the executable so that the final move stays within one file system.
  core::OutFile temp;
  // ".vel-update-" and a random part; unnamed until it is complete where the system allows it.
  if (auto r = temp.CreateTemp(core::DirName(*exe), ".vel-update-"); !r) {
    return Fail(Errorf("create temp file: %w", r.error()));
  }

  // Ctrl-C or a terminate request stops the download instead of ending the
  // tool at once, so the partial file is removed before the command ends.
  executil::InterruptWatch interrupts;
  std::optional<download::Progress> progress;
  if (terminal) progress.emplace(err, env.now);
  if (auto r = Download(*address, temp, interrupts, DownloadCheck{expected, shown}, transport,
                        progress ? &*progress : nullptr);
      !r) {
    return r;
  }
  if (auto r = temp.SetMode(0755); !r) return Fail(Errorf("chmod update: %w", r.error()));
  if (auto r = temp.SyncAndClose(); !r) return Fail(Errorf("close update: %w", r.error()));

  if (int signal = interrupts.Requested(); signal != 0) return Fail(executil::InterruptError("update", signal));
  if (auto r = ReplaceExecutable(temp.Path(), *exe); !r) return Fail(r.error());
  temp.Keep();
  output::OK(err, "Updated vel CLI to %s.", label);
  return {};
}

}  // namespace vel::cliupdate
