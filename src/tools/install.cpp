/*
 * Downloads the sops release into the tool's managed directory and checks it before it can be run.
 * InstallSops works out the asset name, the release address and the expected SHA-256, and refuses
 * plain http and a host without a digest implementation before handing off to downloadFile.
 * downloadFile streams into a temporary file under size, time, digest and redirect limits. Only
 * after a transfer with no interrupt does it mark the file executable and move it onto the target.
 */
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include "core/format.h"
#include "core/outfile.h"
#include "core/strings.h"
#include "download/download.h"
#include "encoding/encoding.h"
#include "executil/executil.h"
#include "executil/host.h"
#include "httpclient/httpclient.h"
#include "httpclient/transport.h"
#include "output/output.h"
#include "platform/platform.h"
#include "tools/tools.h"
#include "tools/internal.h"

namespace vel::tools {
namespace {

// One message format used both for the address checked up front and for redirects refused during
// the download.
constexpr std::string_view kPlainRefusal = "refusing to download sops over plain http from %q";

// Used when VEL_SOPS_RELEASE_BASE_URL is empty or only blanks.
constexpr const char* kDefaultReleaseBase = "https://github.com/getsops/sops/releases/download";
// The same bounds as the tool's own release download.
constexpr std::size_t kDownloadLimit = 256u << 20;
// kDownloadLimit above is 256 × 2^20 = 268435456 bytes; both go into the request together.
constexpr std::chrono::seconds kDownloadTimeout{300};

// The digests published in the project's checksums file for the pinned release.
struct PublishedDigest {
  // Compared as whole strings with sopsAssetName's output, so names must match exactly.
  const char* asset;
  // Lowercase hex, the form IsHexDigest accepts and VEL_SOPS_SHA256 is lowered to.
  const char* sha256;
};
// Four assets have a built-in digest; any other asset name needs VEL_SOPS_SHA256.
constexpr PublishedDigest kPublished[] = {
    {"sops-v3.9.4.exe", "bee270926fc55b5b89ed9ce87fb2569a36c74e99d63e6392090b3d0f0c2775eb"},
    {"sops-v3.9.4.linux.amd64", "5488e32bc471de7982ad895dd054bbab3ab91c417a118426134551e9626e4e85"},
    {"sops-v3.9.4.linux.arm64", "16564c6b181d88505d9e0dfef62771894293d85cde5884d9b1a843859eee174b"},
    {"sops-v3.9.4.darwin.amd64", "f48d73efc278326e54d0e6a056b285fd8f5f28549b19aff9b0fedbbdd846b20c"},
};

// Exactly 64 lowercase hex characters. The caller lowercases environment input first, so uppercase
// input still passes.
bool IsHexDigest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// What a failed download of the release asset says.
Error sopsDownloadError(const download::Failure& f, const std::string& shown, const std::string& expected) {
  // A Write fault returns the output error unchanged, without the address; every other fault names
  // the redacted address.
  switch (f.fault) {
    case download::Fault::Interrupted: return executil::InterruptError(Sprintf("download %s", shown), f.signal);
    case download::Fault::Write: return *f.cause;
    case download::Fault::Transport: return Errorf("download %s: %w", shown, *f.cause);
    case download::Fault::Status: return Error(Sprintf("download %s: HTTP %d", shown, f.status));
    case download::Fault::TooLarge:
      return Error(Sprintf("download %s: larger than %d bytes; not installed", shown, kDownloadLimit));
    case download::Fault::CutShort:
      return Error(
          Sprintf("download %s: cut short after %d of %d bytes; not installed", shown, f.received, f.announced));
    // A digest fault with a cause reports that cause; without one, the message shows both digests.
    case download::Fault::Digest:
      if (f.cause) return Errorf("download %s: %w", shown, *f.cause);
      return Error(Sprintf("download %s: SHA-256 digest does not match (expected %s, got %s); not installed", shown,
                           expected, f.actual));
  }
  return Error("download " + shown + ": failed");
}

// The body goes to <target>.download, which is checked and only then made
// executable and moved into place; on any failure, an interrupt included, it
// is removed again. The request goes through the host's transport (else one
// over the host's environment).
Result<void> downloadFile(const executil::Host& h, const std::string& address, const std::string& target,
                          const std::string& expected) {
  const std::string shown = httpclient::RedactURL(address);  // messages never show a password
  const executil::Host::Fetching& fetching = h.Downloads();
  // The host's own transport is used first. Without one, a curl transport is built whose
  // environment lookups go through the host's environment.
  std::shared_ptr<const httpclient::Transport> transport = fetching.transport;
  if (!transport) {
    transport =
        std::make_shared<httpclient::CurlTransport>([&h](std::string_view name) { return h.Env().LookupEnv(name); });
  }
  // Ctrl-C or a terminate request stops the download instead of ending the
  // tool at once, so the partial file is removed before the command ends.
  executil::InterruptWatch interrupts;
  core::OutFile temp;
  // Created before the request, so a file error stops the install with no network traffic.
  if (auto r = temp.Create(target + ".download", false); !r) return r;

  download::Request req;
  req.url = address;
  req.timeout = kDownloadTimeout;
  req.maxBytes = kDownloadLimit;
  req.redirectRefusal = kPlainRefusal;  // release assets are served from another host
  req.sha256 = expected;
  req.anySuccess = true;
  std::optional<download::Progress> progress;
  // A progress display is shown only when the host reports a terminal and supplies now; otherwise
  // Fetch gets null.
  if (fetching.terminal && fetching.now) progress.emplace(h.Console(), fetching.now);
  if (auto r = download::Fetch(*transport, req, temp, interrupts, progress ? &*progress : nullptr); !r) {
    return Fail(sopsDownloadError(r.error(), shown, expected));
  }
  // Mode and sync come before the interrupt check and the move, so the moved file already carries
  // both.
  if (auto r = temp.SetMode(0755); !r) return r;
  if (auto r = temp.SyncAndClose(); !r) return r;
  // An interrupt that arrives after the transfer has finished still stops the install before the
  // move.
  if (int signal = interrupts.Requested(); signal != 0) return Fail(executil::InterruptError("install sops", signal));
  return temp.MoveTo(target);
}

}  // namespace

std::string sopsAssetName(const executil::Host& h, std::string_view version) {
  const std::string base = "sops-v" + std::string(version);
  // For example, version 3.9.4 on Linux with an Arch of amd64 gives sops-v3.9.4.linux.amd64, the
  // name looked up in kPublished.
  if (h.IsWindows()) return base + ".exe";
  return base + (h.IsMacOS() ? ".darwin." : ".linux.") + std::string(platform::Arch());
}

std::string sopsReleaseURL(const executil::Host& h, std::string_view version) {
  // Blanks and trailing slashes are trimmed, so a base ending in "/" still joins as
  // base/vVERSION/asset.
  std::string base = core::TrimRight(core::TrimSpace(h.Env().Getenv("VEL_SOPS_RELEASE_BASE_URL")), "/");
  if (base.empty()) base = kDefaultReleaseBase;
  return base + "/v" + std::string(version) + "/" + sopsAssetName(h, version);
}

Result<std::string> expectedSopsDigest(const executil::Host& h, std::string_view asset) {
  // A digest from the environment overrides the table, even for assets the table knows.
  std::string given = core::ToLowerASCII(core::TrimSpace(h.Env().Getenv("VEL_SOPS_SHA256")));
  if (!given.empty()) {
    if (!IsHexDigest(given)) return Fail("VEL_SOPS_SHA256 is not a SHA-256 digest (64 hexadecimal characters)");
    return given;
  }
  for (const auto& p : kPublished) {
    if (asset == p.asset) return std::string(p.sha256);
  }
  return Fail(Sprintf("no published SHA-256 digest is known for %s; set VEL_SOPS_SHA256 to the one the SOPS "
                      "project publishes",
                      std::string(asset)));
}

Result<void> InstallSops(executil::Host& h) {
  auto dir = EnsureManagedDir(h);
  if (!dir) return Fail(dir.error());
  auto target = ManagedSopsPath(h);
  if (!target) return Fail(target.error());
  const std::string address = sopsReleaseURL(h, kSopsVersion);
  auto expected = expectedSopsDigest(h, sopsAssetName(h, kSopsVersion));
  if (!expected) return Fail(expected.error());
  if (auto ok = httpclient::RequireSecureURL(address, kPlainRefusal); !ok) {
    return Fail(ok.error());
  }
  // Without a digest nothing could be checked: stop before downloading.
  if (auto ok = encoding::DigestAvailable(); !ok) {
    return Fail(Errorf("download %s: %w", httpclient::RedactURL(address), ok.error()));
  }

  output::Info(h.Console(), "Downloading %s", httpclient::RedactURL(address));
  if (auto r = downloadFile(h, address, *target, *expected); !r) return r;
  output::Info(h.Console(), "Installed sops to %s", *target);
  if (!h.Find("sops")) {
    output::Warn(h.Console(), "Add %s to your PATH or restart the terminal so `sops` is found globally.", *dir);
  }
  return {};
}

}  // namespace vel::tools
