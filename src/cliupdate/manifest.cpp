/*
 * Reads the release manifest, decides whether it is newer than the running build, and builds this
 * platform's download address. Check fetches the manifest through FetchManifest, which refuses
 * insecure addresses, non-200 answers, oversized bodies and manifests without a version. Compare
 * then sets the two labels side by side: version-build labels compare by build when the versions
 * match, and by the first three version numbers otherwise. Any other difference counts as newer.
 * DownloadURLFor prefers a release base over the manifest's per-platform entries.
 */
#include <array>
#include <charconv>
#include <limits>

#include "cliupdate/cliupdate.h"
#include "cliupdate/internal.h"
#include "core/buildinfo.h"
#include "core/context.h"
#include "core/format.h"
#include "core/strings.h"
#include "httpclient/httpclient.h"
#include "httpclient/transport.h"
#include "json/record.h"
#include "json/record_impl.h"
#include "platform/platform.h"

namespace vel::cliupdate {

VEL_JSON_RECORD(Manifest, VEL_CLIUPDATE_MANIFEST_MEMBERS)
VEL_JSON_CODEC(Manifest)

namespace {

// Decimal integer with an optional sign, within 64 bits (the release labels' build numbers).
std::optional<std::int64_t> ParseInt(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // A lone sign such as "-" leaves nothing to read and is refused.
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t magnitude = 0;
  // Only digits remain here; from_chars reports out_of_range past the unsigned 64-bit limit, which
  // is refused too.
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The magnitude is read unsigned because the minimum, -9223372036854775808, has a magnitude of
  // kMax + 1, which no positive int64 can hold; it is mapped straight to the minimum.
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

struct Split {
  std::string_view head, tail;
  bool hasTail = false;
};

// Splits at the first dash: "0.10.1-72" gives head "0.10.1" and tail "72"; "1.0-rc-2" gives tail
// "rc-2", which ParseInt later refuses.
Split SplitLabel(std::string_view label) {
  auto dash = label.find('-');
  if (dash == std::string_view::npos) return {label, {}, false};
  return {label.substr(0, dash), label.substr(dash + 1), true};
}

// The first three dot-separated numbers; a missing or non-numeric part counts as 0.
std::array<std::int64_t, 3> VersionNumbers(std::string_view head) {
  std::array<std::int64_t, 3> out{0, 0, 0};
  for (std::size_t i = 0; i < 3; ++i) {
    auto dot = head.find('.');
    std::string_view part = head.substr(0, dot);
    // "1.2" gives {1, 2, 0} and "1.x.3" gives {1, 0, 3}; anything after the third part is ignored.
    out[i] = ParseInt(part).value_or(0);
    if (dot == std::string_view::npos) break;
    head.remove_prefix(dot + 1);
  }
  return out;
}

}  // namespace

std::string CurrentVersion::Label() const {
  std::string v = core::TrimSpace(version);
  std::string b = core::TrimSpace(build);
  if (v.empty()) return {};
  // A build of "0" counts as none, so version "1.0" with build "0" gives "1.0".
  if (b.empty() || b == "0") return v;
  return v + "-" + b;
}

std::string Manifest::Label() const {
  // versionLabel wins outright; otherwise a build of 0 or below leaves the bare version.
  if (!versionLabel.empty()) return versionLabel;
  if (build <= 0) return version;
  return version + "-" + std::to_string(build);
}

std::string PlatformKey() {
  // The system is decided at run time, the processor at compile time.
  std::string_view os = platform::IsWindows() ? "windows" : platform::IsMacOS() ? "darwin" : "linux";
#if defined(__x86_64__) || defined(_M_X64)
  std::string_view arch = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  std::string_view arch = "arm64";
#else
  // No release is published for other processors; the lookup of the file name says so.
  std::string_view arch = "unknown";
#endif
  return std::string(os) + "_" + std::string(arch);
}

Result<std::string> ReleaseFileName(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kFiles[] = {
      {"linux_amd64", "vel-linux-amd64"},   {"linux_arm64", "vel-linux-arm64"},
      {"darwin_amd64", "vel-darwin-amd64"}, {"darwin_arm64", "vel-darwin-arm64"},
      {"windows_amd64", "vel-windows-amd64.exe"},
  };
  // A key without an entry, such as "linux_unknown", ends in the unsupported-platform error.
  for (const auto& [k, file] : kFiles) {
    if (k == key) return std::string(file);
  }
  return Fail(Sprintf("unsupported platform key %s", key));
}

Result<Manifest> FetchManifest(std::string_view url, const httpclient::Transport& transport) {
  if (core::IsBlank(url)) return Fail("manifest URL is not configured");
  if (auto ok = httpclient::RequireSecureURL(url, kInsecureRefusal); !ok) {
    return Fail(Errorf("fetch manifest: %w", ok.error()));
  }
  httpclient::Request req;
  req.url = std::string(url);
  req.timeout = kManifestTimeout;
  req.maxBody = kManifestLimit;
  req.followRedirects = true;
  req.redirectRefusal = kInsecureRefusal;
  auto resp = transport.Do(req);
  if (!resp) return Fail(Errorf("fetch manifest: %w", resp.error()));
  // The status is checked before the size, so a non-200 answer reports its code even when its body
  // is also too large.
  if (resp->status != 200) return Fail(Sprintf("fetch manifest: HTTP %d", resp->status));
  // A manifest past the limit is refused rather than decoded from its first part.
  if (resp->overLimit) {
    return Fail(Errorf("read manifest: %w", Error(Sprintf("answer is larger than %d bytes", kManifestLimit))));
  }
  auto manifest = json::Unmarshal<Manifest>(resp->body);
  if (!manifest) return Fail(Errorf("parse manifest: %w", manifest.error()));
  if (manifest->version.empty()) return Fail("manifest missing version");
  return manifest;
}

Result<bool> Compare(const std::string& version, const std::string& build, const Manifest& manifest) {
  const std::string current = CurrentVersion{version, build}.Label();
  const std::string latest = manifest.Label();
  if (current.empty() || latest.empty()) {
    return Fail(Sprintf("cannot compare versions (current=%q latest=%q)", current, latest));
  }
  // Identical labels are never newer.
  if (current == latest) return false;
  Split c = SplitLabel(current), l = SplitLabel(latest);
  if (c.hasTail && l.hasTail) {
    auto cb = ParseInt(c.tail), lb = ParseInt(l.tail);
    if (cb && lb) {
      // With the same head, the builds decide: "0.10.1-72" against "0.10.1-80" is newer.
      if (c.head == l.head) return *lb > *cb;
      auto cn = VersionNumbers(c.head), ln = VersionNumbers(l.head);
      for (std::size_t i = 0; i < 3; ++i) {
        // The first differing number decides, and the builds are ignored: "0.9.5-100" against
        // "0.10.0-1" is newer because 9 < 10.
        if (cn[i] != ln[i]) return cn[i] < ln[i];
      }
      // Heads that differ only in form, such as "1.0" and "1.0.0", have equal numbers and are not
      // newer.
      return false;
    }
  }
  // Labels outside the version-build form: any other release is offered.
  return true;
}

Result<CheckResult> Check(const std::string& version, const std::string& build, std::string_view url,
                          const httpclient::Transport& transport) {
  std::string address = core::TrimSpace(url);
  // A blank or all-space url falls back to the built-in manifest address.
  if (address.empty()) address = buildinfo::kReleaseManifestURL;
  auto manifest = FetchManifest(address, transport);
  if (!manifest) return Fail(manifest.error());
  auto newer = Compare(version, build, *manifest);
  if (!newer) return Fail(newer.error());
  return CheckResult{std::move(*manifest), *newer};
}

Result<std::string> DownloadURLFor(const Manifest& manifest, std::string_view key, std::string_view releaseBase) {
  const std::string label = core::TrimSpace(manifest.Label());
  if (label.empty()) return Fail("manifest missing version label");
  std::string base = core::TrimSpace(releaseBase);
  if (!base.empty()) {
    auto file = ReleaseFileName(key);
    if (!file) return Fail(file.error());
    if (base.ends_with('/')) base.pop_back();
    return base + "/" + label + "/" + *file;
  }
  std::string entry;
  if (auto it = manifest.downloads.find(std::string(key)); it != manifest.downloads.end()) {
    entry = core::TrimSpace(it->second);
  }
  if (entry.empty()) return Fail(Sprintf("no download URL for platform %s", key));
  const std::string segment = "/" + label + "/";
  // An entry that already names this label's folder is returned unchanged.
  if (entry.find(segment) != std::string::npos) return entry;
  // Otherwise the first "/latest/" is replaced: ".../latest/vel-linux-amd64" becomes
  // ".../1.2-3/vel-linux-amd64". An entry with neither is returned as it stands.
  if (auto at = entry.find("/latest/"); at != std::string::npos) {
    entry.replace(at, std::string_view("/latest/").size(), segment);
  }
  return entry;
}

Result<std::string> DownloadURL(const Manifest& manifest, const core::Context& env) {
  // A blank variable leaves the choice to the manifest's downloads map.
  return DownloadURLFor(manifest, PlatformKey(), env.Getenv("VEL_CLI_RELEASE_BASE_URL"));
}

}  // namespace vel::cliupdate
