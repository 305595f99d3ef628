// The sops runs and the operations built on them.
#include "secrets/sops.h"

#include <ostream>

#include "core/context.h"
#include "core/filepath.h"
#include "core/fileview.h"
#include "core/format.h"
#include "core/fsutil.h"
#include "core/outfile.h"
#include "core/strings.h"
#include "executil/host.h"
#include "output/output.h"
#include "secrets/sops_internal.h"
#include "tools/tools.h"

namespace vel::secrets {
namespace {

using internal::absolutePath;
using internal::FileJournal;
using internal::Invocation;

// True when the path starts at a root of its own. On Unix that means a leading separator;
// elsewhere it means a volume name followed by a separator. So "C:\x" (volume length 2, separator
// at index 2) counts, but "\x" and "C:x" do not.
bool isAbsolute(std::string_view p) {
  const core::PathStyle s = core::HostPathStyle();
  std::size_t vol = core::VolumeNameLen(s, p);
  return p.size() > vol && core::IsPathSeparator(s, p[vol]) && (s == core::PathStyle::Unix || vol > 0);
}

// The three variables for one sops child. The list is empty when there is no session, so sops then
// inherits the tool's environment unchanged.
std::vector<std::string> sessionEnv(const Session& vault) {
  if (!vault) return {};
  return {"VAULT_ADDR=" + vault->addr, "VAULT_TOKEN=" + vault->token, "VAULT_NAMESPACE=" + vault->ns};
}

std::string baseName(const std::string& path) { return core::BaseName(path); }

// sops sends the token to the servers a SOPS file's metadata names when it
// decrypts: each must be the chosen server. The metadata of .env and .ini
// files is kept as lines the tool does not read, so those are refused.
Result<void> checkMetadataServer(const executil::Host& h, const auth::CredentialStore& store, const Session& vault,
                                 const std::string& path) {
  auto text = core::ReadFile(path);
  // An unreadable or plaintext file has no metadata to check, so it passes here.
  if (!text || !IsSopsText(*text)) return {};  // sops reports a missing file itself
  auto chosen = internal::chosenOpenbaoServer(h, store, vault);
  if (!chosen) return Fail(chosen.error());
  // No chosen server means there is nothing to compare against, so the check passes.
  if (!*chosen) return {};
  // The name is lowercased, so "Secrets.ENV" is refused like "secrets.env".
  const std::string lower = core::ToLowerASCII(baseName(path));
  if (lower.ends_with(".env") || lower.ends_with(".ini")) {
    return Fail(Sprintf("%s: the OpenBao servers of an encrypted .env or .ini file are not checked \u2014 refusing to "
                        "send the OpenBao token there",
                        baseName(path)));
  }
  // For every other format, the servers named in the metadata are compared with the chosen one.
  return internal::CheckMetadataServers(*text, baseName(path), **chosen);
}

// Runs one prepared sops; an interrupt or terminate request kills sops and
// is reported here, so callers can clean up before the command ends.
Result<executil::Finished> runInvocation(executil::Host& h, const Invocation& inv, executil::Stream out,
                                         executil::Stream err, executil::InterruptWatch& interrupts,
                                         std::string_view what) {
  // Standard input is closed, so sops cannot wait on it. sops runs in the invocation's folder with
  // only the invocation's variables added.
  executil::Command c;
  c.name = inv.program;
  c.args = inv.args;
  c.dir = inv.dir;
  c.extraEnv = inv.env;
  c.in = executil::Stream::Null;
  c.out = out;
  c.err = err;
  c.killOnInterrupt = true;
  auto end = h.Run(c);
  // A stop request seen after sops ended wins over sops's own result, so callers get an interrupt
  // error even when sops exited cleanly.
  if (int sig = interrupts.Requested(); sig != 0) return Fail(executil::InterruptError(what, sig));
  return end;
}

}  // namespace

bool IsSopsText(std::string_view text) {
  // Either marker anywhere in the text makes it a SOPS file. The "\nsops:" form only matches the
  // key at the start of a line other than the first.
  if (text.find("ENC[") != std::string_view::npos || text.find("\nsops:") != std::string_view::npos) return true;
  // The first line is covered here, and leading white space is trimmed, so "  sops:" counts too.
  return core::TrimSpace(text).starts_with("sops:");
}

Result<bool> IsSopsEncrypted(const std::string& path) {
  auto text = core::ReadFile(path);
  if (!text) return Fail(text.error());
  return IsSopsText(*text);
}

Result<std::string> FindGitopsSopsRoot(const core::Context& ctx, const std::string& path) {
  auto abs = absolutePath(ctx, path);
  if (!abs) return Fail(abs.error());
  const core::PathStyle s = core::HostPathStyle();
  // The search starts at the file's folder, not at the file.
  std::string dir = core::ParentPath(s, *abs);
  for (;;) {
    // Only a regular .sops.yaml ends the search. For /r/a/b/s.yaml with /r/.sops.yaml, it checks
    // /r/a/b, then /r/a, and returns /r.
    if (ctx.Files().IsFile(core::JoinPaths(s, {dir, ".sops.yaml"}))) return dir;
    std::string parent = core::ParentPath(s, dir);
    // ParentPath returns its input at the filesystem root, which ends the walk with an error.
    if (parent == dir) break;
    dir = parent;
  }
  return Fail(Sprintf("no .sops.yaml found for %s — sync gitops-configuration from the Velmora", baseName(path)));
}

Result<void> RefuseLinkedSecretsPath(const core::Context& ctx, const std::string& path) {
  auto abs = internal::absolutePath(ctx, path);
  if (!abs) return Fail(abs.error());
  auto link = internal::LinkOnSecretsPath(ctx, *abs);
  if (!link) return {};
  // The link found is the path itself, so the message asks for the link to be replaced by the
  // file.
  if (*link == *abs) {
    return Fail(Sprintf("%s is a symbolic link \u2014 refusing to decrypt through it; replace it by the file itself",
                        path));
  }
  return Fail(Sprintf("%s lies below %s, a symbolic link \u2014 refusing to decrypt through it", path, *link));
}

namespace internal {

std::optional<std::string> LinkOnSecretsPath(const core::Context& ctx, const std::string& path) {
  auto abs = absolutePath(ctx, path);
  // Without an absolute path nothing can be checked, and no link is reported.
  if (!abs) return std::nullopt;
  const core::PathStyle s = core::HostPathStyle();
  // A failed root search leaves root empty; the boundary below then falls back to the file itself.
  auto root = FindGitopsSopsRoot(ctx, *abs);
  // From the file upwards; the first link, and the boundaries passed on the way.
  std::optional<std::string> first;
  std::size_t firstDepth = 0, depth = 0, rootDepth = 0;
  bool rootSeen = false;
  // Depth counts steps upward: 0 is the file, 1 its folder, and so on.
  for (std::string at = *abs;; ++depth) {
    const bool link = IsLinkEntry(at);
    const std::string git = core::JoinPaths(s, {at, ".git"});
    // A folder holding .git, as a file or a folder, is the repository's top. A linked folder never
    // counts as a top, so it is recorded as a link and the walk goes on. The file itself (depth 0)
    // is never a top.
    if (depth > 0 && !link && (ctx.Files().IsDir(git) || ctx.Files().IsFile(git))) {
      return first;  // the repository's top level: links below it are refused
    }
    // Only the lowest link is kept; links further up are not reported.
    if (link && !first) {
      first = at;
      firstDepth = depth;
    }
    if (root && at == *root) {
      rootSeen = true;
      rootDepth = depth;
    }
    std::string parent = core::ParentPath(s, at);
    if (parent == at) break;
    at = parent;
  }
  // No repository around: links strictly below the sops root (or the file itself) are refused.
  const std::size_t boundary = rootSeen ? rootDepth : 1;
  if (first && firstDepth < boundary) return first;
  return std::nullopt;
}

Result<std::string> absolutePath(const core::Context& ctx, const std::string& path) {
  const core::PathStyle s = core::HostPathStyle();
  // Absolute paths are cleaned; relative ones are joined to the context's working folder.
  if (isAbsolute(path)) return core::CleanPath(s, path);
  auto wd = ctx.Getwd();
  if (!wd) return Fail(wd.error());
  return core::JoinPaths(s, {*wd, path});
}

Result<Invocation> prepareSopsInvocation(executil::Host& h, const auth::CredentialStore& store, const Session& vault,
                                         const std::string& path, const std::vector<std::string>& flags) {
  // sops must be installed before its path can resolve. The root is needed for both the relative
  // argument and the configuration.
  if (auto r = tools::EnsureSops(h); !r) return Fail(r.error());
  auto program = tools::ResolveSopsPath(h);
  if (!program) return Fail(program.error());
  auto root = FindGitopsSopsRoot(h.Ctx(), path);
  if (!root) return Fail(root.error());
  auto abs = absolutePath(h.Ctx(), path);
  if (!abs) return Fail(abs.error());
  // The root is a folder above the file, so the rest of the path is relative to it.
  std::string rel = abs->substr(root->size());
  while (!rel.empty() && core::IsPathSeparator(core::HostPathStyle(), rel.front())) rel.erase(0, 1);
  // Root "/r" and file "/r/a/s.yaml" give "/a/s.yaml", then "a/s.yaml" once leading separators are
  // dropped. On hosts with backslash separators, "a\s.yaml" becomes "a/s.yaml" here.
  for (char& c : rel) {
    if (c == '\\') c = '/';
  }
  auto config = resolveSopsConfigPath(h, store, vault, *root);
  if (!config) return Fail(config.error());
  // This check runs before the invocation is returned, so a file whose metadata names another
  // server never reaches sops.
  if (auto r = checkMetadataServer(h, store, vault, *abs); !r) return Fail(r.error());

  Invocation inv;
  inv.program = *program;
  // The arguments are --config, then the caller's flags, then the file relative to the root, which
  // is also the working folder.
  inv.args = {"--config", config->Path()};
  inv.args.insert(inv.args.end(), flags.begin(), flags.end());
  inv.args.push_back(rel);
  inv.dir = *root;
  inv.env = sessionEnv(vault);
  // The resolved configuration is held in the invocation for as long as the invocation lives.
  inv.config = std::move(*config);
  return inv;
}

Result<std::string> runSopsOutput(executil::Host& h, const auth::CredentialStore& store, const Session& vault,
                                  const std::string& path, const std::vector<std::string>& flags) {
  // The watch exists before preparation starts, so a stop request during preparation or the sops
  // run is reported once sops ends.
  executil::InterruptWatch interrupts;
  auto inv = prepareSopsInvocation(h, store, vault, path, flags);
  if (!inv) return Fail(inv.error());
  auto end = runInvocation(h, *inv, executil::Stream::Capture, executil::Stream::Capture, interrupts,
                           "sops " + baseName(path));
  if (!end) return Fail(end.error());
  // Standard output is the result only on success; on failure it is dropped.
  if (end->Ok()) return std::move(end->out);
  // The error is what sops wrote to standard error, trimmed; when it wrote nothing, how it ended.
  std::string said = core::TrimSpace(end->err);
  // The exit status is carried on the error along with the message.
  return Fail(Error(said.empty() ? core::TrimSpace(end->exitText) : said, executil::kExitError)
                  .WithStatus(end->status));
}

Result<void> runSopsOnFile(executil::Host& h, const auth::CredentialStore& store, const Session& vault,
                           const std::string& path, const std::vector<std::string>& flags) {
  executil::InterruptWatch interrupts;
  auto inv = prepareSopsInvocation(h, store, vault, path, flags);
  if (!inv) return Fail(inv.error());
  // Both streams go to the tool's own, so sops's messages reach the user directly and nothing is
  // captured.
  auto end = runInvocation(h, *inv, executil::Stream::Inherit, executil::Stream::Inherit, interrupts,
                           "sops " + baseName(path));
  if (!end) return Fail(end.error());
  if (!end->Ok()) return Fail(end->ExitError());
  return {};
}

std::vector<std::string> editorCommand(const executil::Host& h) {
  // EDITOR is tried before VISUAL. A value is split into words, so "code --wait" runs code with
  // --wait placed before the file.
  for (const char* name : {"EDITOR", "VISUAL"}) {
    auto words = core::Fields(h.Env().Getenv(name));
    if (!words.empty()) return words;
  }
  // With neither set, nano is used when it is found, else vi. The result therefore always holds at
  // least one word.
  if (h.Find("nano")) return {"nano"};
  return {"vi"};
}

Result<void> RestoreBytes(const std::string& path, std::string_view bytes) {
  // Mode 0600 keeps the restored bytes readable only by the owner.
  if (auto r = core::WriteFile(path, bytes, 0600); !r) {
    return Fail(Errorf("could not put back the earlier content of %s (it may now hold decrypted or partial data): %w",
                       path, r.error()));
  }
  return {};
}

}  // namespace internal

Result<void> ValidateSopsDecrypt(executil::Host& h, const auth::CredentialStore& store, const Session& vault,
                                 const std::string& path) {
  auto sops = IsSopsEncrypted(path);
  if (!sops) return Fail(sops.error());
  // A plaintext file is valid as it stands, and sops is not run.
  if (!*sops) return {};
  // Only the exit matters; the decrypted text is discarded at once.
  auto out = internal::runSopsOutput(h, store, vault, path, {"--decrypt"});
  if (!out) return Fail(out.error());
  return {};
}

Result<void> RepairSopsFile(executil::Host& h, const auth::CredentialStore& store, const Session& vault,
                            const std::string& path) {
  auto before = core::ReadFile(path);
  if (!before) return Fail(before.error());
  // Plaintext has no MAC to repair, so it is left as it is.
  if (!IsSopsText(*before)) return {};
  // --ignore-mac lets sops decrypt despite a MAC that no longer matches. Re-encrypting that output
  // writes a new MAC.
  auto plain = internal::runSopsOutput(h, store, vault, path, {"--decrypt", "--ignore-mac"});
  if (!plain) return Fail(Errorf("repair decrypt %s: %w", baseName(path), plain.error()));
  // The bytes read before decrypting are handed over as the file's earlier content, so a failed
  // re-encryption puts the file back as it was.
  return internal::encryptPlaintextOver(h, store, vault, path, std::move(*before), *plain, "repair re-encrypt");
}

bool IsMacMismatchError(const Error& err) {
  // This is a case-insensitive substring match, so "MAC mismatch" and "mac mismatch" both count.
  return core::ToLowerASCII(err.Message()).find("mac mismatch") != std::string::npos;
}

Result<std::string> DecryptContent(executil::Host& h, const auth::CredentialStore& store, const Session& vault,
                                   const std::string& path) {
  // The link check comes before the read, so nothing is read through a link, even for plaintext.
  if (auto r = RefuseLinkedSecretsPath(h.Ctx(), path); !r) return Fail(r.error());
  auto text = core::ReadFile(path);
  if (!text) return Fail(text.error());
  // Plaintext is returned as read, without running sops.
  if (!IsSopsText(*text)) return std::move(*text);
  return internal::runSopsOutput(h, store, vault, path, {"--decrypt"});
}

namespace internal {

Result<void> encryptInPlaceKept(executil::Host& h, const auth::CredentialStore& store, const Session& vault,
                                const std::string& path) {
  // Every failure here is prefixed with "encrypt" and the file's base name.
  auto wrap = [&](const Error& e) { return Fail(Errorf("encrypt %s: %w", baseName(path), e)); };
  executil::InterruptWatch interrupts;
  auto inv = prepareSopsInvocation(h, store, vault, path, {"--encrypt", "--in-place"});
  if (!inv) return wrap(inv.error());
  // sops rewrites the file itself, and its output goes to the tool's streams.
  auto end = runInvocation(h, *inv, executil::Stream::Inherit, executil::Stream::Inherit, interrupts, "sops");
  if (!end) return wrap(end.error());
  if (!end->Ok()) return wrap(end->ExitError());
  return {};
}

Result<void> encryptPlaintextOver(executil::Host& h, const auth::CredentialStore& store, const Session& vault,
                                  const std::string& path, std::string earlier, std::string_view plaintext,
                                  std::string_view failure) {
  // Never plaintext through a link.
  if (auto r = RefuseLinkedSecretsPath(h.Ctx(), path); !r) return Fail(r.error());
  // Until the encryption succeeds the file holds plaintext: requests to stop
  // wait until its earlier bytes are back, and a kill leaves them to the next
  // run, which writes them back only while the file holds what this run left.
  executil::InterruptWatch interrupts;
  // The journal records both the earlier bytes and the plaintext about to be written, so a later
  // run can tell whether the file still holds what this run left.
  auto journal = FileJournal::Begin(h.Ctx(), h.Dirs(), path, std::move(earlier), plaintext);
  if (!journal) return Fail(journal.error());
  // Mode 0600 keeps the plaintext readable only by its owner while it sits in the file.
  if (auto r = core::WriteFile(path, plaintext, 0600); !r) {
    // A failed restore is returned in place of the write error.
    if (auto back = journal->Restore(); !back) return Fail(back.error());
    return Fail(r.error());
  }
  if (auto r = encryptInPlaceKept(h, store, vault, path); !r) {
    // The file gets its earlier bytes back before the error is returned; a failed restore again
    // takes precedence.
    if (auto back = journal->Restore(); !back) return Fail(back.error());
    if (failure.empty()) return Fail(r.error());
    // Example: failure "repair re-encrypt" and file s.yaml give "repair re-encrypt s.yaml: "
    // before the encryption's error.
    return Fail(Errorf("%s %s: %w", std::string(failure), baseName(path), r.error()));
  }
  return {};
}

}  // namespace internal

Result<void> EncryptInPlace(executil::Host& h, const auth::CredentialStore& store, const Session& vault,
                            const std::string& path) {
  // Every error in this function carries the "encrypt <name>:" prefix.
  if (auto r = RefuseLinkedSecretsPath(h.Ctx(), path); !r) return Fail(Errorf("encrypt %s: %w", baseName(path), r.error()));
  auto before = core::ReadFile(path);
  if (!before) return Fail(Errorf("encrypt %s: %w", baseName(path), before.error()));
  executil::InterruptWatch interrupts;
  // Only the earlier bytes are journaled, since sops writes the new content itself.
  auto journal = FileJournal::Begin(h.Ctx(), h.Dirs(), path, std::move(*before));
  if (!journal) return Fail(Errorf("encrypt %s: %w", baseName(path), journal.error()));
  auto r = internal::encryptInPlaceKept(h, store, vault, path);
  // Stopped (or failed) while sops rewrote the file: its earlier bytes come back.
  if (!r) {
    // The journal is restored only when the file is unreadable or no longer equals the journaled
    // bytes, so an untouched file is not rewritten.
    auto now = core::ReadFile(path);
    if (!now || *now != journal->Bytes()) {
      if (auto back = journal->Restore(); !back) {
        // A failed restore is also shown on the console. Both errors are joined, the encryption's
        // first.
        output::Error(h.Console(), "%v", back.error());
        return Fail(Errorf("%v; %w", r.error(), back.error()));
      }
    }
  }
  return r;
}

Result<void> ViewDecrypted(executil::Host& h, const auth::CredentialStore& store, const Session& vault,
                           const std::string& path, std::ostream& out) {
  auto bytes = DecryptContent(h, store, vault, path);
  if (!bytes) return Fail(bytes.error());
  // The bytes are written unchanged, including any decrypted values; the stream's state is not
  // checked.
  out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  return {};
}

DecryptedCopy::~DecryptedCopy() {
  // A default or moved-from copy has an empty folder and removes nothing.
  if (!dir_.empty()) internal::RemoveTree(dir_);
}

// The source's fields are cleared, so only one object removes the folder.
DecryptedCopy::DecryptedCopy(DecryptedCopy&& o) noexcept : dir_(std::move(o.dir_)), path_(std::move(o.path_)) {
  o.dir_.clear();
  o.path_.clear();
}

DecryptedCopy& DecryptedCopy::operator=(DecryptedCopy&& o) noexcept {
  if (this != &o) {
    // The folder this object held is removed before it takes over the other's.
    if (!dir_.empty()) internal::RemoveTree(dir_);
    dir_ = std::move(o.dir_);
    path_ = std::move(o.path_);
    o.dir_.clear();
    o.path_.clear();
  }
  return *this;
}

Result<DecryptedCopy> DecryptToTemp(executil::Host& h, const auth::CredentialStore& store, const Session& vault,
                                    const std::string& path) {
  auto bytes = DecryptContent(h, store, vault, path);
  if (!bytes) return Fail(bytes.error());
  // The private folder is made under the temporary folder taken from the user's folders.
  auto dir = internal::MakePrivateDir(core::TempDirFor(h.Dirs()), internal::DecryptedCopyPrefix());
  if (!dir) return Fail(dir.error());
  // The file is named after its folder plus ".yaml": a folder ".../x" gives ".../x/x.yaml".
  DecryptedCopy copy(*dir, core::JoinPath(*dir, core::BaseName(*dir) + ".yaml"));
  // On a failed write the copy goes out of scope, and its destructor removes the folder.
  if (auto r = core::WriteFile(copy.Path(), *bytes, 0600); !r) return Fail(r.error());
  return copy;
}

Result<bool> EditWithEditor(executil::Host& h, const auth::CredentialStore& store, const Session& vault,
                            const std::string& path) {
  bool repaired = false;
  // Links are refused first. sops must be present even for a plaintext file, because that file is
  // encrypted after editing.
  if (auto r = RefuseLinkedSecretsPath(h.Ctx(), path); !r) return Fail(r.error());
  if (auto r = tools::EnsureSops(h); !r) return Fail(r.error());
  auto sops = IsSopsEncrypted(path);
  if (!sops) return Fail(sops.error());

  // An interrupt or terminate request from here on ends the editor, not the
  // tool, so the decrypted copy is always removed and the file put back.
  executil::InterruptWatch interrupts;
  // Returns an interrupt error once a stop request has arrived; it is checked between steps.
  auto stopped = [&](std::string_view what) -> std::optional<Error> {
    if (int sig = interrupts.Requested(); sig != 0) return executil::InterruptError(what, sig);
    return std::nullopt;
  };

  DecryptedCopy copy;
  std::string target = path;
  if (*sops) {
    auto decrypted = DecryptToTemp(h, store, vault, path);
    // A MAC mismatch triggers one repair and one retry. Any other failure, or a failure of the
    // retry, is returned.
    if (!decrypted && IsMacMismatchError(decrypted.error())) {
      if (auto r = RepairSopsFile(h, store, vault, path); !r) return Fail(r.error());
      decrypted = DecryptToTemp(h, store, vault, path);
      repaired = true;
    }
    if (!decrypted) return Fail(decrypted.error());
    copy = std::move(*decrypted);
    target = copy.Path();
  }
  // A stop request during decryption ends the edit here, before the editor starts, and the copy's
  // destructor removes the copy.
  if (auto e = stopped("edit " + baseName(path))) return Fail(*e);

  std::vector<std::string> words = internal::editorCommand(h);
  // editorCommand never returns an empty list, so the first word is the program and the rest come
  // before the file.
  std::vector<std::string> args(words.begin() + 1, words.end());
  args.push_back(target);
  // The editor gets the tool's environment only: no OpenBao token.
  auto edited = h.Interactive({}, words.front(), args, "", {});
  // The stop check comes before the editor's own result, so a stopped edit is reported as an
  // interrupt.
  if (auto e = stopped("edit " + baseName(path))) return Fail(*e);
  if (!edited) return Fail(edited.error());

  // For plaintext, the target was the file itself.
  if (!*sops) {
    // The editor changed the plaintext file itself, which keeps its edit when encryption fails.
    if (auto r = EncryptInPlace(h, store, vault, path); !r)
      return Fail(Errorf("re-encrypt %s: %w", baseName(path), r.error()));
    // repaired is still false here, since repair only happens for SOPS files.
    return repaired;
  }
  // The file's current bytes become the journal's earlier content, so a failed re-encryption puts
  // back the encrypted file as it was before the edit.
  auto current = core::ReadFile(path);
  if (!current) return Fail(current.error());
  // The edited copy is read back in full and encrypted over the file; the copy is removed when it
  // goes out of scope on return.
  auto result = core::ReadFile(copy.Path());
  if (!result) return Fail(result.error());
  if (auto r = internal::encryptPlaintextOver(h, store, vault, path, std::move(*current), *result, "re-encrypt"); !r) {
    return Fail(r.error());
  }
  // True only when a MAC repair took place before the edit.
  return repaired;
}

}  // namespace vel::secrets
