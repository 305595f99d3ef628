// Android virtual devices for an os|model preset: the naming scheme, the
// match against the existing AVDs, and the creation with avdmanager after
// the system image has been installed (or an installed one taken instead).
#include <re2/re2.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "androidsdk/androidsdk.h"
#include "core/fileview.h"
#include "core/format.h"
#include "core/fspath.h"
#include "core/strings.h"
#include "executil/host.h"
#include "mobile/internal.h"
#include "output/output.h"

namespace vel::mobile {
namespace {

// Case-insensitive; captures everything after "platform_api_<digits>_" as the model part. Built
// once on the heap and never freed.
const RE2& AVDNamePattern() {
  static const RE2* re = new RE2(R"((?i)^platform_api_\d+_(.+)$)", RE2::Quiet);
  return *re;
}

std::string Or(std::string s, const char* fallback) { return s.empty() ? std::string(fallback) : s; }

}  // namespace

// "API 34" gives "34"; text without digits gives an empty string.
std::string keepDigits(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= '0' && c <= '9') out.push_back(c);
  }
  return out;
}

// os "34" with model "Pixel 7" gives "platform_api_34_pixel7"; an os without digits takes
// kDefaultAPILevel, and an empty model takes "device".
std::string androidAVDName(std::string_view os, std::string_view model) {
  return "platform_api_" + Or(keepDigits(os), kDefaultAPILevel) + "_" + Or(NormKey(model), "device");
}

// The reverse of androidAVDName: "platform_api_34_pixel_7" gives "pixel7", and a name outside that
// scheme gives an empty string.
std::string androidAVDModelFromName(std::string_view name) {
  std::string model;
  if (!RE2::FullMatch(core::TrimSpace(name), AVDNamePattern(), &model)) return {};
  return NormKey(model);
}

// A preset is a key with a bar, except "android" and keys beginning with "emulator-".
bool isAndroidDevicePreset(std::string_view key) {
  return key.find('|') != std::string_view::npos && key != "android" && !key.starts_with("emulator-");
}

// Anything that is not a preset gives a default Preset; otherwise os and model are split at the
// first bar and trimmed, and the third field is set to true.
Preset parseAndroidPreset(std::string_view key) {
  if (!isAndroidDevicePreset(key)) return {};
  auto bar = key.find('|');
  return {core::TrimSpace(key.substr(0, bar)), core::TrimSpace(key.substr(bar + 1)), true};
}

// Without os and model, every AVD matches. Otherwise the API digits must appear in the normalized
// name, and the model must equal the parsed model part, or, for a name outside the scheme, the
// whole normalized name. For example, "Pixel_7_API_34" with os "34" and model "Pixel 7" normalizes
// to "pixel7api34", which holds "34" but is not "pixel7", so it does not match.
bool androidAVDMatchesPreset(std::string_view avd, std::string_view os, std::string_view model) {
  if (os.empty() && model.empty()) return true;
  if (avd == androidAVDName(os, model)) return true;
  const std::string api = keepDigits(os);
  const std::string avdKey = NormKey(avd);
  if (!api.empty() && avdKey.find(api) == std::string::npos) return false;
  const std::string modelKey = NormKey(model);
  if (!modelKey.empty()) {
    std::string fromName = androidAVDModelFromName(avd);
    return fromName.empty() ? avdKey == modelKey : fromName == modelKey;
  }
  return true;
}

// Device profiles for avdmanager, tried in this order; each falls back to older or more general
// ones, and an unknown model gets only "pixel".
std::vector<std::string> androidDeviceIDCandidates(std::string_view model) {
  const std::string key = NormKey(model);
  if (key == "pixel7") return {"pixel_7", "pixel"};
  if (key == "pixel8") return {"pixel_8", "pixel_7", "pixel"};
  if (key == "pixel7pro") return {"pixel_7_pro", "pixel"};
  if (key == "pixel8pro") return {"pixel_8_pro", "pixel_7_pro", "pixel"};
  return {"pixel"};
}

// For example, api "34" with abi "x86_64" gives "system-images;android-34;google_apis;x86_64".
std::string androidSystemImagePackage(std::string_view api, std::string_view abi) {
  return Sprintf("system-images;android-%s;google_apis;%s", std::string(api), std::string(abi));
}

// Runs the emulator with -list-avds and keeps one trimmed name per non-blank line.
Result<std::vector<std::string>> listAndroidAVDs(executil::Host& h, const std::string& emulator) {
  auto out = h.Capture("", emulator, {"-list-avds"});
  if (!out) return Fail(out.error());
  std::vector<std::string> avds;
  for (const auto& line : core::Split(core::TrimSpace(*out), "\n")) {
    std::string name = core::TrimSpace(line);
    if (!name.empty()) avds.push_back(std::move(name));
  }
  return avds;
}

// An empty string means no match and is not an error. With no preset the first listed AVD is
// taken; otherwise an exact scheme name is preferred over the looser match, each searched in list
// order.
Result<std::string> matchAndroidAVD(executil::Host& h, std::string_view os, std::string_view model,
                                    const std::string& emulator) {
  auto avds = listAndroidAVDs(h, emulator);
  if (!avds) return Fail(avds.error());
  if (avds->empty()) return std::string();
  if (os.empty() && model.empty()) return avds->front();
  const std::string wanted = androidAVDName(os, model);
  for (const auto& avd : *avds) {
    if (avd == wanted) return avd;
  }
  for (const auto& avd : *avds) {
    if (androidAVDMatchesPreset(avd, os, model)) return avd;
  }
  return std::string();
}

// An AVD is created only when a preset was given and nothing matched it.
Result<std::string> ensureAndroidAVD(Prep& p, std::string_view os, std::string_view model,
                                     const std::string& emulator) {
  auto match = matchAndroidAVD(p.host, os, model, emulator);
  if (!match) return Fail(match.error());
  // Without a preset the match already took the first AVD there is; none means none to start.
  if (!match->empty() || (os.empty() && model.empty())) return *match;
  output::Info(p.host.Console(), "No matching Android AVD found; creating one (%s%s%s)...", std::string(os),
               std::string(!os.empty() && !model.empty() ? ", " : ""), std::string(model));
  return createAndroidAVD(p, os, model);
}

// Looks only at the directory layout under the SDK, so an image counts as installed as soon as its
// directory exists.
bool androidSystemImageInstalled(const executil::Host& h, const std::string& sdk, std::string_view api,
                                 std::string_view abi) {
  return h.Files().IsDir(h.Join({sdk, "system-images", "android-" + std::string(api), "google_apis", abi}));
}

// Scans system-images for "android-<api>" directories in the order ReadDir gives them. A bare
// "android-", of length 8, is skipped because it carries no API. The first directory that has this
// ABI's image wins.
std::optional<InstalledImage> androidFirstInstalledSystemImage(const executil::Host& h, const std::string& sdk,
                                                               std::string_view abi) {
  auto entries = h.Files().ReadDir(h.Join({sdk, "system-images"}));
  if (!entries) return std::nullopt;
  for (const auto& e : *entries) {
    if (!e.isDir || !e.name.starts_with("android-") || e.name.size() == 8) continue;
    std::string api = e.name.substr(8);
    if (androidSystemImageInstalled(h, sdk, api, abi)) return InstalledImage{api, androidSystemImagePackage(api, abi)};
  }
  return std::nullopt;
}

// True only when the probe file could be written and flushed; errors from changing its permissions
// or removing it do not change the result.
bool probeSDKWritable(const std::string& sdk) {
  namespace fs = std::filesystem;
  const fs::path probe = core::FsPath(sdk) / ".vel-write-test";
  {
    std::ofstream f(core::FsPath(sdk) / ".vel-write-test", std::ios::binary | std::ios::trunc);
    if (!f || !(f << "ok") || !f.flush()) return false;
  }
  std::error_code ec;
  fs::permissions(probe, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::others_read, ec);
  fs::remove(probe, ec);
  return true;
}

// Empty when the SDK is writable; otherwise a leading newline lets it be appended straight onto an
// install error.
std::string androidSDKWritableHint(const Prep& p, const std::string& sdk) {
  if (p.sdkWritable(sdk)) return {};
  return Sprintf(
      "\nAndroid SDK at %s is not writable by the current user \u2014 sdkmanager cannot install new system "
      "images.\nAsk an admin to install the needed image or use an already installed API level / physical "
      "android-device.",
      sdk);
}

// A tool found on the search path comes first, then the SDK's cmdline-tools "latest" and "current"
// directories, then the older tools/bin.
Result<std::string> androidCLITool(const executil::Host& h, const std::string& sdk, std::string_view name) {
  if (auto found = h.Find(name)) return *found;
  for (auto path : {h.Join({sdk, "cmdline-tools", "latest", "bin", name}),
                    h.Join({sdk, "cmdline-tools", "current", "bin", name}), h.Join({sdk, "tools", "bin", name})}) {
    if (h.Files().IsFile(path)) return path;
  }
  return Fail(Sprintf("%s not found in Android SDK", std::string(name)));
}

// The input answers the tool's prompts on standard input. Both streams are teed, and the combined
// text is filled in even when the tool exits with failure, so the caller can inspect why.
Result<void> runAndroidToolWithInput(executil::Host& h, const std::string& input, const std::string& tool,
                                     const std::vector<std::string>& args, std::string* text) {
  androidsdk::ConfigureEnv(h);
  executil::Command cmd;
  cmd.name = tool;
  cmd.args = args;
  cmd.input = input;
  cmd.out = executil::Stream::Tee;
  cmd.err = executil::Stream::Tee;
  auto end = h.Run(cmd);
  if (!end) return Fail(end.error());
  if (text != nullptr) *text = end->out + end->err;
  if (!end->Ok()) return Fail(end->ExitError());
  return {};
}

Result<std::string> createAndroidAVD(Prep& p, std::string_view os, std::string_view model) {
  executil::Host& h = p.host;
  const std::string sdk = androidsdk::Home(h);
  if (sdk.empty()) return Fail("ANDROID_HOME or ANDROID_SDK_ROOT is required to create Android emulators");
  auto avdmanager = androidCLITool(h, sdk, "avdmanager");
  if (!avdmanager) return Fail(avdmanager.error());
  auto sdkmanager = androidCLITool(h, sdk, "sdkmanager");
  if (!sdkmanager) return Fail(sdkmanager.error());

  // The API comes from the digits of os, or else from the default.
  std::string api = Or(keepDigits(os), kDefaultAPILevel);
  std::string package = androidSystemImagePackage(api, kSystemImageABI);
  if (!androidSystemImageInstalled(h, sdk, api, kSystemImageABI)) {
    output::Info(p.host.Console(), "Installing Android system image %s...", package);
    // The install result is kept, but the check on disk below decides: the image can exist even
    // when sdkmanager reported a failure.
    auto installed = runAndroidToolWithInput(h, "y\n", *sdkmanager, {package}, nullptr);
    if (!androidSystemImageInstalled(h, sdk, api, kSystemImageABI)) {
      // Another installed image replaces both the API and the package, so the name built below
      // carries the API actually used.
      if (auto other = androidFirstInstalledSystemImage(h, sdk, kSystemImageABI)) {
        output::Warn(p.host.Console(), "Could not install %s; using installed image %s instead", package,
                     other->package);
        api = other->api;
        package = other->package;
      } else if (!installed) {
        return Fail(Errorf("android system image %s is missing and could not be installed: %w%s", package,
                           installed.error(), androidSDKWritableHint(p, sdk)));
      } else {
        return Fail(Sprintf("android system image %s is missing and could not be installed%s", package,
                            androidSDKWritableHint(p, sdk)));
      }
    }
  }

  // If the fallback went to API 33, model "Pixel 7" gives "platform_api_33_pixel7", not the
  // requested API.
  const std::string name = androidAVDName(api, model);
  output::Info(p.host.Console(), "Creating Android emulator %s...", name);
  const auto profiles = androidDeviceIDCandidates(model);
  Error last;
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    std::string text;
    // "no" answers avdmanager's prompt on standard input so that it does not wait.
    auto created = runAndroidToolWithInput(h, "no\n", *avdmanager,
                                           {"create", "avd", "-n", name, "-k", package, "-d", profiles[i]}, &text);
    if (created) return name;
    // An invalid package path fails the same way with every profile, so the remaining ones are not
    // tried.
    if (text.find("Package path is not valid") != std::string::npos) {
      return Fail(Errorf("android system image %s is not usable by avdmanager (valid images may differ from the "
                         "requested API)\n%w",
                         package, created.error()));
    }
    // Only the last profile's error is returned once all have failed; for "pixel8pro" that is the
    // error for "pixel".
    last = created.error();
    if (i + 1 < profiles.size()) {
      output::Warn(p.host.Console(), "Device profile %q not found in Android SDK; trying %q", profiles[i],
                   profiles[i + 1]);
    }
  }
  return Fail(last);
}

}  // namespace vel::mobile
