/*
 * Parses addresses with libcurl's own URL parser, so checks on the host agree with the transfer,
 * and keeps recent plain parses in a small process-wide cache. ParseURL looks in the cache first
 * and falls back to ParseURLWithCurl; IsLoopbackURL and RequireSecureURL build on ParseURL, while
 * RedactURL parses on its own to rewrite only a password. The loopback test reads numeric
 * addresses with the client's IPv4 and IPv6 parsers. The query helpers encode and decode
 * application/x-www-form-urlencoded pairs.
 */
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/format.h"
#include "core/strings.h"
#include "httpclient/httpclient.h"
#include "httpclient/curl_api.h"
#include "httpclient/proxy.h"

namespace vel::httpclient {
namespace {

using internal::CurlApi;

// Lets unique_ptr release a CURLU through the same curl API table that created it.
struct UrlDeleter {
  void operator()(CURLU* u) const { internal::Curl()->url_cleanup(u); }
};

// One part of a parsed address; empty when the address has none.
std::string Part(const CurlApi& c, CURLU* u, CURLUPart which) {
  char* value = nullptr;
  // Any error, including a part that is absent, gives an empty string; the copy is taken before
  // curl's buffer is freed.
  if (c.url_get(u, which, &value, 0) != CURLUE_OK || value == nullptr) return {};
  std::string out(value);
  c.free(value);
  return out;
}


}  // namespace

int URL::EffectivePort() const {
  // Otherwise 443 for https and 80 for every other scheme, including ones curl accepts but this
  // client does not.
  if (!port.empty()) return std::atoi(port.c_str());
  return scheme == "https" ? 443 : 80;
}

namespace {

// Recent successful parses: every request of a client parses its few
// addresses again (the security check, the transfer), and curl's parser is
// slow beside the rest of a request. A parse depends on the text alone.
struct ParsedCache {
  static constexpr std::size_t kSize = 16;
  std::mutex mu;
  std::vector<std::pair<std::string, URL>> entries;
  // Replacement is round robin: once 16 entries are held, the 17th address overwrites index 0 and
  // next becomes 1.
  std::size_t next = 0;  // the entry replaced next once full

  // Returns a copy taken under the lock, so the caller holds no reference into entries after it is
  // unlocked.
  std::optional<URL> Find(std::string_view text) {
    std::lock_guard lock(mu);
    for (const auto& [key, url] : entries) {
      if (key == text) return url;
    }
    return std::nullopt;
  }
  void Add(std::string_view text, const URL& url) {
    std::lock_guard lock(mu);
    if (entries.size() < kSize) {
      entries.emplace_back(std::string(text), url);
      return;
    }
    entries[next] = {std::string(text), url};
    next = (next + 1) % kSize;
  }
};

ParsedCache& Parsed() {
  static auto* cache = new ParsedCache();  // never freed: requests may run while the process ends
  return *cache;
}

// Declared here because ParseURL, defined below, calls it.
Result<URL> ParseURLWithCurl(std::string_view text);

}  // namespace

Result<URL> ParseURL(std::string_view text) {
  // Only plain addresses are kept: none with user information or a query,
  // which may carry secrets that should not outlive their request.
  const bool keep = text.find_first_of("@?") == std::string_view::npos;
  if (keep) {
    if (auto known = Parsed().Find(text)) return *known;
  }
  auto parsed = ParseURLWithCurl(text);
  // Only successful parses are cached; a failing address is parsed again each time.
  if (parsed && keep) Parsed().Add(text, *parsed);
  return parsed;
}

namespace {

Result<URL> ParseURLWithCurl(std::string_view text) {
  const auto& curl = internal::Curl();
  if (!curl) return Fail(curl.error());
  const CurlApi& c = *curl;
  std::unique_ptr<CURLU, UrlDeleter> u(c.url());
  if (!u) return Fail("out of memory");
  // Parsed the way the transfer will read it, so that checks on the host
  // cannot disagree with where the connection goes.
  CURLUcode rc = c.url_set(u.get(), CURLUPART_URL, std::string(text).c_str(),
                              CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
  if (rc != CURLUE_OK) {
    if (text.find("://") == std::string_view::npos) {
      // curl's texts ("Bad scheme", "Unsupported number of slashes") do not say what is missing.
      std::string_view hostPart = text.substr(0, text.find('/'));
      return Fail(
          Sprintf("the address %q has no scheme: begin it with https:// (or http:// for this machine), as "
                  "in https://%s",
                  text, hostPart));
    }
    return Fail(Sprintf("parse %q: %s", text, c.url_strerror(rc)));
  }
  URL out;
  // The scheme is lowercased for the comparisons elsewhere; the host is kept as curl returns it.
  out.scheme = core::ToLowerASCII(Part(c, u.get(), CURLUPART_SCHEME));
  out.host = Part(c, u.get(), CURLUPART_HOST);
  out.port = Part(c, u.get(), CURLUPART_PORT);
  out.path = Part(c, u.get(), CURLUPART_PATH);
  if (out.path.empty()) out.path.push_back('/');
  out.query = Part(c, u.get(), CURLUPART_QUERY);
  out.fragment = Part(c, u.get(), CURLUPART_FRAGMENT);
  return out;
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string h = core::ToLowerASCII(host);
  if (h == "localhost") return true;
  // Any 127.x.x.x address counts, not only 127.0.0.1.
  if (auto v4 = ParseIPv4(h)) return (*v4)[0] == 127;
  if (auto addr = ParseIPv6(h)) {
    static const unsigned char kLoop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(addr->data(), kLoop, 16) == 0) return true;
    return std::memcmp(addr->data(), kMapped, 12) == 0 && (*addr)[12] == 127;
  }
  return false;
}

bool IsLoopbackURL(std::string_view url) {
  auto u = ParseURL(url);
  return u && IsLoopbackHost(u->host);
}

// Returns the input unchanged whenever there is no password or any curl step fails; otherwise the
// address as curl writes it back, with the password replaced.
std::string RedactURL(std::string_view url) {
  std::string out(url);
  // A password sits in the user information, which ends at an "@".
  if (url.find('@') == std::string_view::npos) return out;
  const auto& curl = internal::Curl();
  if (!curl) return out;
  const CurlApi& c = *curl;
  std::unique_ptr<CURLU, UrlDeleter> u(c.url());
  if (!u) return out;
  if (c.url_set(u.get(), CURLUPART_URL, out.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK) {
    return out;
  }
  if (Part(c, u.get(), CURLUPART_PASSWORD).empty()) return out;
  char* full = nullptr;
  if (c.url_set(u.get(), CURLUPART_PASSWORD, "xxxxx", 0) == CURLUE_OK &&
      c.url_get(u.get(), CURLUPART_URL, &full, 0) == CURLUE_OK && full != nullptr) {
    out = full;
    c.free(full);
  }
  return out;
}

// https always passes, http only to a loopback host; refusal is a format that receives the
// redacted address, so no password reaches the error.
Result<void> RequireSecureURL(std::string_view url, std::string_view refusal) {
  auto u = ParseURL(url);
  if (!u) return Fail(u.error());
  if (u->scheme == "https") return {};
  if (u->scheme == "http") {
    if (IsLoopbackHost(u->host)) return {};
    return Fail(Sprintf(refusal, RedactURL(url)));
  }
  return Fail(Sprintf("unsupported protocol scheme %q", u->scheme));
}

// Letters, digits and "-_.~" pass, a space becomes "+", and every other byte is %XX in upper-case
// hex: "a b/c" becomes "a+b%2Fc".
std::string QueryEscape(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Pairs are joined in the given order; an empty list gives an empty string.
std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& params) {
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out += '&';
    out += QueryEscape(name);
    out += '=';
    out += QueryEscape(value);
  }
  return out;
}

Result<std::string> QueryUnescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      // A "%" needs two more characters: "%4" at the end fails; "%41" gives hi 4, lo 1, so 65,
      // "A".
      if (i + 2 >= s.size()) return Fail(Sprintf("invalid URL escape %q", std::string(s.substr(i))));
      int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
      if (hi < 0 || lo < 0) return Fail(Sprintf("invalid URL escape %q", std::string(s.substr(i, 3))));
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

Result<std::vector<std::pair<std::string, std::string>>> ParseQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  // Empty parts, as from "a=1&&b=2", are skipped; a part without "=" gets an empty value; the
  // first error ends the parse.
  for (const auto& part : core::Split(query, "&")) {
    if (part.empty()) continue;
    auto eq = part.find('=');
    auto key = QueryUnescape(std::string_view(part).substr(0, eq));
    if (!key) return std::unexpected(key.error());
    auto value = QueryUnescape(eq == std::string::npos ? "" : std::string_view(part).substr(eq + 1));
    if (!value) return std::unexpected(value.error());
    out.emplace_back(*key, *value);
  }
  return out;
}

}  // namespace vel::httpclient
