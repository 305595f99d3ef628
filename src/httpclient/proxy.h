// Proxy choice from the conventional environment variables, decided here
// rather than by curl: curl reads only some of the variables and would send
// loopback traffic through a proxy.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "httpclient/httpclient.h"

namespace vel::httpclient {

// The proxy address for a request to `url`, or empty for a direct connection.
// HTTPS_PROXY/https_proxy serve https, HTTP_PROXY/http_proxy serve http (the
// upper-case name wins when both are set); NO_PROXY/no_proxy lists hosts,
// domains (".x" only below x, "x" also x itself), IP addresses, CIDR ranges,
// optional ":port", or "*". Loopback hosts never use a proxy.
std::string ProxyFor(const URL& url, const EnvLookup& env);

// Numeric addresses as inet_pton reads them: dotted IPv4 without leading
// zeros; IPv6 with one "::" at most and an optional dotted IPv4 tail.
std::optional<std::array<unsigned char, 4>> ParseIPv4(std::string_view s);
std::optional<std::array<unsigned char, 16>> ParseIPv6(std::string_view s);
// The value of one hex digit, or -1.
int HexDigit(char c);

}  // namespace vel::httpclient
