/*
 * Encodes and decodes Base64, in the standard alphabet with padding and in the URL alphabet
 * without it, and writes bytes as lower-case hexadecimal. Encoding packs each three bytes into 24
 * bits and writes four 6-bit characters; decoding reverses this through a 256-entry table built
 * once per alphabet, skips line ends and reports the byte offset of the first illegal input.
 */
#include <array>
#include <cstdint>

#include "core/format.h"
#include "encoding/encoding.h"

namespace vel::encoding {
namespace {

constexpr std::string_view kStdAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kURLAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string Encode(std::string_view in, std::string_view alphabet, bool pad) {
  std::string out;
  // The padded length, which is also enough for unpadded output.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    std::uint32_t v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8 |
                      static_cast<unsigned char>(in[i + 2]);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  // One or two bytes remain; they give two or three characters, plus "==" or "=" when padded: "M"
  // gives "TQ==" and "Ma" gives "TWE=".
  std::size_t rest = in.size() - i;
  if (rest == 0) return out;
  std::uint32_t v = static_cast<unsigned char>(in[i]) << 16;
  if (rest == 2) v |= static_cast<unsigned char>(in[i + 1]) << 8;
  out += alphabet[v >> 18 & 63];
  out += alphabet[v >> 12 & 63];
  if (rest == 2) {
    out += alphabet[v >> 6 & 63];
    if (pad) out += '=';
  } else if (pad) {
    out += "==";
  }
  return out;
}

std::array<int, 256> ReverseTable(std::string_view alphabet) {
  std::array<int, 256> t;
  t.fill(-1);
  // Characters outside the alphabet keep -1, which Decode reports as illegal.
  for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  return t;
}

std::unexpected<Error> Illegal(std::size_t at) {
  return Fail(Sprintf("illegal base64 data at input byte %d", static_cast<std::int64_t>(at)));
}

bool IsNewline(char c) { return c == '\r' || c == '\n'; }

Result<std::string> Decode(std::string_view in, const std::array<int, 256>& table, bool padded) {
  std::string out;
  out.reserve(in.size() / 4 * 3 + 3);
  std::uint32_t acc = 0;
  int have = 0;  // characters in the current quantum
  bool sawPadding = false;
  std::size_t i = 0;
  while (i < in.size()) {
    char c = in[i];
    if (IsNewline(c)) {
      ++i;
      continue;
    }
    // In the URL form '=' is not padding; it falls through to the table, where it is illegal.
    if (c == '=' && padded) {
      // Padding may only complete a quantum of two or three characters.
      if (have < 2) return Illegal(i);
      ++i;
      // After two characters a second '=' must follow, with line ends allowed between; after three
      // a single '=' ends the text.
      if (have == 2) {
        while (i < in.size() && IsNewline(in[i])) ++i;
        // A missing second '=' is reported at the end of the input.
        if (i >= in.size()) return Illegal(in.size());
        if (in[i] != '=') return Illegal(i - 1);
        ++i;
      }
      while (i < in.size() && IsNewline(in[i])) ++i;
      // Nothing but line ends may follow the padding.
      if (i < in.size()) return Illegal(i);
      sawPadding = true;
      break;
    }
    int v = table[static_cast<unsigned char>(c)];
    if (v < 0) return Illegal(i);
    // acc gathers 6 bits per character; after four characters it holds the 24 bits of three output
    // bytes.
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    ++i;
    if (++have == 4) {
      out += static_cast<char>(acc >> 16 & 0xff);
      out += static_cast<char>(acc >> 8 & 0xff);
      out += static_cast<char>(acc & 0xff);
      acc = 0;
      have = 0;
    }
  }
  if (have == 0) return out;
  // A partial quantum is complete only with padding (standard form) or at
  // the end of an unpadded text; the error points at the start of the
  // quantum. Low bits beyond the last byte are ignored.
  if (have == 1 || (padded && !sawPadding)) return Illegal(in.size() - static_cast<std::size_t>(have));
  // Two characters carry 12 bits, shifted up into 24 bits for one byte; three carry 18 bits for
  // two bytes, so "TWE" gives "Ma".
  if (have == 2) {
    acc <<= 12;
    out += static_cast<char>(acc >> 16 & 0xff);
  } else {
    acc <<= 6;
    out += static_cast<char>(acc >> 16 & 0xff);
    out += static_cast<char>(acc >> 8 & 0xff);
  }
  return out;
}

}  // namespace

std::string Base64Std(std::string_view bytes) { return Encode(bytes, kStdAlphabet, true); }
std::string Base64URL(std::string_view bytes) { return Encode(bytes, kURLAlphabet, false); }

Result<std::string> DecodeBase64Std(std::string_view text) {
  // Built once on first use and shared by every later call.
  static const auto table = ReverseTable(kStdAlphabet);
  return Decode(text, table, true);
}

Result<std::string> DecodeBase64URL(std::string_view text) {
  static const auto table = ReverseTable(kURLAlphabet);
  return Decode(text, table, false);
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // High half first, so byte 0x3F gives "3f".
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace vel::encoding
