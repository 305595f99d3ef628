/*
 * Decides, per request, whether to go through a proxy and which one, using only an environment
 * lookup callback. ProxyFor picks the proxy variable for the URL's scheme, returns direct for
 * loopback hosts, then lowercases and unbrackets the host and asks Exempt whether any NO_PROXY
 * entry covers that host and port. Exempt tries each comma-separated entry as a wildcard, a CIDR
 * range, an exact IP or a domain name, with an optional port. Addresses of both families are
 * compared as 16-byte arrays, with IPv4 held in its ::ffff:0:0/96 mapped form.
 */
#include "httpclient/proxy.h"

#include <array>
#include <cstring>
#include <vector>

#include "core/strings.h"

namespace vel::httpclient {
namespace {


// Strips only spaces and tabs, so "a.com , b.com" yields "a.com" and "b.com".
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The first of the names that is set to a non-empty value.
std::string FirstSet(const EnvLookup& env, std::string_view upper, std::string_view lower) {
  for (std::string_view name : {upper, lower}) {
    auto v = env(name);
    if (v && !v->empty()) return *v;
  }
  return {};
}

using IP = std::array<unsigned char, 16>;

// IPv4 addresses are held in their IPv6-mapped form so both families compare alike.
std::optional<IP> ParseIP(std::string_view text) {
  // Brackets are dropped first so that "[::1]" from a URL or a NO_PROXY entry parses like "::1".
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  if (auto v4 = ParseIPv4(text)) {
    IP ip{};
    ip[10] = ip[11] = 0xff;
    std::memcpy(&ip[12], v4->data(), 4);
    return ip;
  }
  return ParseIPv6(text);
}

struct CIDR {
  IP net;
  int bits;
};

// Parses "addr/len"; the length must be one to three decimal digits and within the family's width.
std::optional<CIDR> ParseCIDR(std::string_view text) {
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string addr(text.substr(0, slash));
  std::string_view len = text.substr(slash + 1);
  if (len.empty() || len.size() > 3) return std::nullopt;
  int bits = 0;
  for (char c : len) {
    if (c < '0' || c > '9') return std::nullopt;
    bits = bits * 10 + (c - '0');
  }
  bool v4 = addr.find(':') == std::string::npos;
  if (bits > (v4 ? 32 : 128)) return std::nullopt;
  auto ip = ParseIP(addr);
  if (!ip) return std::nullopt;
  return CIDR{*ip, v4 ? bits + 96 : bits};
}

bool InCIDR(const IP& ip, const CIDR& c) {
  // Compares the leading c.bits bits, most significant bit of each byte first; with zero bits
  // every address matches.
  for (int i = 0; i < c.bits; ++i) {
    int byte = i / 8, bit = 7 - i % 8;
    if (((ip[byte] >> bit) & 1) != ((c.net[byte] >> bit) & 1)) return false;
  }
  return true;
}

// "host:port" or "[v6]:port"; false when the entry has no port part.
bool SplitHostPort(std::string_view entry, std::string_view& host, std::string_view& port) {
  if (!entry.empty() && entry.front() == '[') {
    auto close = entry.find(']');
    if (close == std::string_view::npos || close + 1 >= entry.size() || entry[close + 1] != ':') return false;
    host = entry.substr(1, close - 1);
    port = entry.substr(close + 2);
    return true;
  }
  auto colon = entry.find(':');
  // An unbracketed entry with two or more colons is a bare IPv6 address, not host:port, so it is
  // left whole as the host.
  if (colon == std::string_view::npos || entry.find(':', colon + 1) != std::string_view::npos) return false;
  host = entry.substr(0, colon);
  port = entry.substr(colon + 1);
  return true;
}

// Whether NO_PROXY exempts the host (lower case, no brackets) and port.
bool Exempt(std::string_view noProxy, const std::string& host, const std::string& port) {
  // Parsed once; a host name gives no IP, so IP and CIDR entries never match it (no name lookup is
  // done).
  auto hostIP = ParseIP(host);
  while (!noProxy.empty()) {
    auto comma = noProxy.find(',');
    std::string entry = core::ToLowerASCII(Trim(noProxy.substr(0, comma)));
    noProxy = comma == std::string_view::npos ? std::string_view{} : noProxy.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (auto cidr = ParseCIDR(entry)) {
      if (hostIP && InCIDR(*hostIP, *cidr)) return true;
      continue;
    }
    std::string_view phost = entry, pport;
    // An entry such as ":8080" has a port but no host and is skipped.
    if (SplitHostPort(entry, phost, pport) && phost.empty()) continue;
    // The port is compared as text with the decimal effective port, so "example.com:443" covers an
    // https URL without an explicit port.
    if (!pport.empty() && pport != port) continue;
    if (auto ip = ParseIP(phost)) {
      if (hostIP && *ip == *hostIP) return true;
      continue;
    }
    if (phost.empty()) continue;
    // "*.example.com" is reduced to ".example.com" and then treated as a leading-dot domain.
    if (phost.starts_with("*.")) phost.remove_prefix(1);
    // ".example.com" matches "a.example.com" by suffix but not "example.com" itself.
    if (phost.front() == '.') {
      if (host.ends_with(phost)) return true;  // below the domain only
    } else if (host == phost || (host.size() > phost.size() && host.ends_with(phost) &&
                                 host[host.size() - phost.size() - 1] == '.')) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string ProxyFor(const URL& url, const EnvLookup& env) {
  std::string proxy;
  // Schemes other than http and https leave proxy empty and so always connect directly.
  if (url.scheme == "https") {
    proxy = FirstSet(env, "HTTPS_PROXY", "https_proxy");
  } else if (url.scheme == "http") {
    proxy = FirstSet(env, "HTTP_PROXY", "http_proxy");
  }
  // Loopback is checked before NO_PROXY and before the host is normalised; IsLoopbackHost strips
  // brackets itself.
  if (proxy.empty() || IsLoopbackHost(url.host)) return {};
  std::string host = core::ToLowerASCII(url.host);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // Exempt expects a lowercase host without brackets, hence the two steps above.
  if (Exempt(FirstSet(env, "NO_PROXY", "no_proxy"), host, std::to_string(url.EffectivePort()))) return {};
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return proxy;
}

}  // namespace vel::httpclient
