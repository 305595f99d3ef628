// Bundle identifiers and display names into native iOS and Android projects,
// and the shell file that carries them to later CI steps. Values are checked
// or escaped for the file they land in, so a name cannot break its syntax.
#include <filesystem>
#include <re2/re2.h>

#include "core/format.h"
#include "core/fspath.h"
#include "core/strings.h"
#include "whitelabel/files.h"
#include "whitelabel/internal.h"
#include "whitelabel/whitelabel.h"

namespace vel::whitelabel {
namespace {

// Compiled on first use.
const RE2& applicationIdLine() {
  // Matches applicationId, whitespace and a single- or double-quoted value. The whole match,
  // quotes included, is replaced.
  static const RE2 re(R"(applicationId\s+["'][^"']+["'])", RE2::Quiet);
  return re;
}
const RE2& appNameString() {
  // Non-greedy, so each app_name element on a line is matched separately. In RE2 "." does not
  // cross line breaks by default, so an element spread over lines is not matched.
  static const RE2 re(R"(<string name="app_name">.*?</string>)", RE2::Quiet);
  return re;
}
const RE2& bundleIDSyntax() {
  // Used with FullMatch, so every character of the bundle id must be from this set.
  static const RE2 re(R"([A-Za-z0-9.-]+)", RE2::Quiet);
  return re;
}
const RE2& applicationIDSyntax() {
  // At least two dot-separated segments, each starting with a letter: "com.example.app" passes,
  // while "app" and "com.1x" do not.
  static const RE2 re(R"([A-Za-z][A-Za-z0-9_]*(\.[A-Za-z][A-Za-z0-9_]*)+)", RE2::Quiet);
  return re;
}

// Every match of re in text replaced by the literal replacement; false in
// *matched when there was none.
std::string replaceAllLiteral(const RE2& re, const std::string& text, std::string_view replacement, bool* matched) {
  std::string out;
  re2::StringPiece input(text);
  re2::StringPiece match;
  std::size_t pos = 0;
  *matched = false;
  while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
    *matched = true;
    std::size_t start = static_cast<std::size_t>(match.data() - text.data());
    out.append(text, pos, start - pos);
    out.append(replacement);
    pos = start + match.size();
    if (match.empty()) {
      if (pos < text.size()) out.push_back(text[pos]);
      ++pos;
    }
  }
  // Appends the text after the last match, or the whole text when nothing matched.
  if (pos < text.size()) out.append(text, pos, std::string::npos);
  return out;
}

// Returns the leading whitespace, or the whole line when it is all whitespace, so rewritten lines
// keep their indentation.
std::string leadingSpace(const std::string& line) {
  std::size_t n = line.find_first_not_of(" \t\n\f\r");
  return line.substr(0, n == std::string::npos ? line.size() : n);
}

// Each piece keeps its trailing "\n", so joining the pieces with "" restores the text exactly. A
// last line without a newline is kept as it is, and empty text gives no pieces.
std::vector<std::string> splitAfterNewlines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// Refuses C0 controls (tab and line feed included), DEL, and the two-byte UTF-8 forms starting
// with 0xC2 used for C1 controls.
bool hasControlCharacter(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // U+0080 to U+009F in UTF-8.
    if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9f) return true;
  }
  return false;
}

// Puts a backslash before each character found in special. For example a"b with special \" becomes
// a\"b.
std::string backslashBefore(std::string_view s, std::string_view special) {
  std::string out;
  for (char c : s) {
    if (special.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// An Android string resource: markup characters as entities, and the
// characters aapt reads as escapes or references taken literally.
std::string escapeStringResource(std::string_view name) {
  std::string out;
  for (char c : name) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '"': out += "\\\""; break;
      default: out.push_back(c);
    }
  }
  // A leading "@" or "?" is escaped after the loop, so "@home" becomes \@home.
  if (!name.empty() && (name[0] == '@' || name[0] == '?')) out.insert(0, "\\");
  return out;
}

}  // namespace

// Searches root/ios when it exists, and the root when ios is missing; any other stat error fails.
// Each .pbxproj file found is read, split into lines, handed to edit and written back, changed or
// not. The first read or write error ends the walk.
Result<void> walkIOSPbxproj(const std::string& root, const std::function<void(std::vector<std::string>&)>& edit) {
  std::string start = root;
  const std::string ios = files::Join(root, "ios");
  std::error_code ec;
  (void)std::filesystem::status(core::FsPath(ios), ec);
  if (!ec) {
    start = ios;
  } else if (ec != std::errc::no_such_file_or_directory) {
    return Fail(files::PathError("stat", ios, ec));
  }
  return files::Walk(start, [&](const files::Entry& e) -> Result<files::Step> {
    if (e.kind == files::Kind::Dir || !e.path.ends_with(".pbxproj")) return files::Step::Continue;
    auto text = files::ReadFile(e.path);
    if (!text) return std::unexpected(text.error());
    std::vector<std::string> lines = splitAfterNewlines(*text);
    edit(lines);
    auto r = files::WriteFile(e.path, core::Join(lines, ""), 0644);
    if (!r) return std::unexpected(r.error());
    return files::Step::Continue;
  });
}

Result<void> PatchIOSBundleIDs(const std::string& root, const std::string& bundleID) {
  if (core::IsBlank(bundleID)) return {};
  if (!RE2::FullMatch(bundleID, bundleIDSyntax())) {
    return Fail(Sprintf("invalid iOS bundle id %q (allowed are letters, digits, \".\" and \"-\")", bundleID));
  }
  return walkIOSPbxproj(root, [&](std::vector<std::string>& lines) {
    for (std::string& line : lines) {
      if (line.find("PRODUCT_BUNDLE_IDENTIFIER") == std::string::npos) continue;
      std::string id = bundleID;
      // The UI test check ignores case but the unit test check does not. A line with "UITests"
      // gets ".uitests", one with ".tests" gets ".tests", and any other gets the plain id.
      if (core::ToLowerASCII(line).find("uitest") != std::string::npos) {
        id += ".uitests";
      } else if (line.find(".tests") != std::string::npos) {
        id += ".tests";
      }
      // The whole line is rebuilt from its indentation, so anything else that was on that line is
      // dropped.
      line = Sprintf("%sPRODUCT_BUNDLE_IDENTIFIER = \"%s\";\n", leadingSpace(line), id);
    }
  });
}

Result<void> PatchIOSDisplayName(const std::string& root, const std::string& name) {
  if (core::IsBlank(name)) return {};
  if (hasControlCharacter(name)) return Fail(Sprintf("display name %q contains control characters", name));
  // Backslashes and double quotes are escaped because the value is written inside double quotes in
  // the pbxproj.
  const std::string escaped = backslashBefore(name, "\\\"");
  return walkIOSPbxproj(root, [&](std::vector<std::string>& lines) {
    for (std::string& line : lines) {
      if (line.find("INFOPLIST_KEY_CFBundleDisplayName") == std::string::npos) continue;
      line = Sprintf("%sINFOPLIST_KEY_CFBundleDisplayName = \"%s\";\n", leadingSpace(line), escaped);
    }
  });
}

Result<void> PatchAndroidIdentifiers(const std::string& root, const std::string& applicationID,
                                     const std::string& appName) {
  // For both files the android subfolder is tried first, then the root.
  const std::string folders[] = {files::Join(root, "android"), root};
  // An empty id skips the gradle patch, while a whitespace-only id fails the syntax check.
  if (!applicationID.empty()) {
    if (!RE2::FullMatch(applicationID, applicationIDSyntax())) {
      return Fail(Sprintf("invalid Android application id %q (expected a package name such as com.example.app)",
                          applicationID));
    }
    // Backslash, double quote and "$" are escaped; "$" because a double-quoted Groovy string
    // interpolates it.
    const std::string line = "applicationId \"" + backslashBefore(applicationID, "\\\"$") + "\"";
    for (const std::string& folder : folders) {
      const std::string gradle = files::Join(folder, "app/build.gradle");
      auto text = files::ReadFile(gradle);
      // A folder whose build.gradle cannot be read is skipped, and each readable one is rewritten.
      if (!text) continue;
      bool matched = false;
      auto r = files::WriteFile(gradle, replaceAllLiteral(applicationIdLine(), *text, line, &matched), 0644);
      if (!r) return r;
    }
  }
  if (!appName.empty()) {
    const std::string element = "<string name=\"app_name\">" + escapeStringResource(appName) + "</string>";
    for (const std::string& folder : folders) {
      const std::string strings = files::Join(folder, "app/src/main/res/values/strings.xml");
      auto text = files::ReadFile(strings);
      if (!text) continue;
      bool matched = false;
      std::string patched = replaceAllLiteral(appNameString(), *text, element, &matched);
      // Only the first strings.xml holding an app_name element is written, and the function
      // returns there, so a later folder is not touched.
      if (!matched) continue;
      return files::WriteFile(strings, patched, 0644);
    }
  }
  return {};
}

Result<void> WriteBundleEnv(const std::string& folder, const std::string& iosID, const std::string& androidID,
                            const std::string& displayName) {
  auto line = [](std::string_view name, std::string_view value) {
    // Inside double quotes a POSIX shell still treats ", \, $ and ` specially, so these are
    // escaped: Say "Hi" $5 is written as "Say \"Hi\" \$5". Empty values are written as "".
    return "export " + std::string(name) + "=\"" + backslashBefore(value, "\"\\$`") + "\"\n";
  };
  std::string text = line("IOS_APP_IDENTIFIER", iosID) + line("ANDROID_APP_IDENTIFIER", androidID) +
                     line("APP_DISPLAY_NAME", displayName);
  return files::WriteFile(files::Join(folder, "whitelabel-bundle-ids.env"), text, 0644);
}

}  // namespace vel::whitelabel
