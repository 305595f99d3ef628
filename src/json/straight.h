// Decoding a record answer straight from its text: members are taken from the
// reader's events into the fields through the field table, and what the
// record does not have is checked and stepped over without being built. The
// outcome is Unmarshal's (Parse, then Decode on the tree) in every case: an
// object whose names need the lenient rules (a field named only ignoring
// case, a field given twice) is decoded from its own tree, and a document
// that cannot be read straight (a syntax error, a wrong type) goes the tree's
// way as a whole, which gives the exact error.
//
// It compiles the field walk of each record it reads: include it only in .cpp
// files (or in a package's internal header), never in a shared header.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "json/reader.h"
#include "json/record.h"

namespace vel::json {

namespace detail {

template <class T>
bool ReadAt(Reader& r, T& out);

// The names of a record's fields for the reader: sorted as written, and in
// lower case for the test whether a name matches one only ignoring case.
template <std::size_t N>
struct FieldNames {
  std::array<std::pair<std::string_view, std::size_t>, N> exact{};
  std::array<std::string, N> folded{};

  int Exact(std::string_view key) const {
    auto it = std::lower_bound(exact.begin(), exact.end(), key,
                               [](const auto& e, std::string_view k) { return e.first < k; });
    if (it == exact.end() || it->first != key) return -1;
    return static_cast<int>(it->second);
  }
  bool Folds(std::string_view key) const {
    std::string lower(key);
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return std::binary_search(folded.begin(), folded.end(), lower);
  }
};

template <class T>
constexpr std::size_t FieldCount() {
  return ApplyFields<T>([](const auto&... f) { return sizeof...(f); });
}

template <class T>
const FieldNames<FieldCount<T>()>& NamesOf() {
  static const FieldNames<FieldCount<T>()> names = [] {
    FieldNames<FieldCount<T>()> n;
    ApplyFields<T>([&](const auto&... f) {
      std::size_t k = 0;
      ((n.exact[k] = {std::string_view(f.name), k}, ++k), ...);
    });
    std::sort(n.exact.begin(), n.exact.end());
    for (std::size_t k = 0; k < n.exact.size(); ++k) {
      std::string lower(n.exact[k].first);
      for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      n.folded[k] = std::move(lower);
    }
    std::sort(n.folded.begin(), n.folded.end());
    return n;
  }();
  return names;
}

// One object into the record. Members named exactly like a field, each once,
// go straight into it and the others are stepped over; a member named like a
// field only ignoring case, or a field's second member, sends this object
// back to the tree's rules (DecodeRecord), from a fresh record.
template <class T>
bool ReadRecord(Reader& r, T& out) {
  const Reader::Mark start = r.Here();
  if (!r.BeginObject()) return false;
  const auto& names = NamesOf<T>();
  std::array<bool, FieldCount<T>()> seen{};
  std::string scratch;
  std::string_view key;
  for (;;) {
    Reader::Step s = r.NextMember(key, scratch);
    if (s == Reader::Step::End) return true;
    if (s == Reader::Step::Error) return false;
    int k = names.Exact(key);
    if (k < 0) {
      if (names.Folds(key)) {
        break;
      }
      if (!r.Skip()) return false;
      continue;
    }
    if (seen[static_cast<std::size_t>(k)]) {
      break;
    }
    seen[static_cast<std::size_t>(k)] = true;
    bool ok = true;
    ApplyFields<T>([&](const auto&... f) {
      int at = 0;
      (void)((at++ == k && (ok = ReadAt(r, out.*(f.member)), true)) || ...);
    });
    if (!ok) return false;
  }
  r.Rewind(start);
  out = T{};
  Value tree;
  if (!r.ReadValue(tree)) return false;
  return JsonDecodeRecord(tree, out, std::string()).has_value();
}

template <class T>
bool ReadAt(Reader& r, T& out) {
  using Token = Reader::Token;
  if constexpr (std::is_same_v<T, Value>) {
    return r.ReadValue(out);
  } else if constexpr (HasCustomDecode<T> || kIsObject<T> || kIsMap<T>) {
    // Read whole: these take their rules from the tree.
    Value v;
    if (!r.ReadValue(v)) return false;
    return DecodeAt(v, out, std::string()).has_value();
  } else if constexpr (kIsOptional<T>) {
    if (r.Peek() == Token::Null) {
      out.reset();
      return r.ReadNull();
    }
    typename IsOptionalT<T>::Elem inner{};
    if (!ReadAt(r, inner)) return false;
    out = std::move(inner);
    return true;
  } else if constexpr (kIsList<T>) {
    if (r.Peek() == Token::Null) {
      out = T{};
      return r.ReadNull();
    }
    if (!r.BeginArray()) return false;
    out.clear();
    out.MarkNonNil();
    for (;;) {
      Reader::Step s = r.NextItem();
      if (s == Reader::Step::End) return true;
      if (s == Reader::Step::Error) return false;
      typename IsListT<T>::Elem e{};
      if (!ReadAt(r, e)) return false;
      out.push_back(std::move(e));
    }
  } else if constexpr (IsRecord<T>) {
    if (r.Peek() == Token::Null) return r.ReadNull();
    return ReadRecord(r, out);
  } else {
    // Scalars: null leaves the value as it is.
    if (r.Peek() == Token::Null) return r.ReadNull();
    if constexpr (std::is_same_v<T, std::string>) {
      return r.ReadString(out);
    } else if constexpr (std::is_same_v<T, bool>) {
      return r.ReadBool(out);
    } else if constexpr (kIsInteger<T> || std::is_floating_point_v<T>) {
      std::string_view text;
      if (!r.ReadNumber(text)) return false;
      return DecodeAt(Value::NumberLiteral(std::string(text)), out, std::string()).has_value();
    } else {
      static_assert(kAlwaysFalse<T>, "type has no JSON decoding: give it a field table or JsonDecode");
    }
  }
}

}  // namespace detail

// Unmarshal, reading straight from the text where it can.
template <class T>
Result<T> Read(std::string_view text) {
  {
    T out{};
    Reader r(text);
    if (detail::ReadAt(r, out) && r.AtEnd()) return out;
  }
  return Unmarshal<T>(text);
}

// Read<List<T>> for long lists whose elements need not be kept: each(T&)
// gets every element in order as it is read, and the result tells an array
// (true) from null (false, a nil list). Should the text not read straight,
// restart() comes first and then the elements of Unmarshal's list (each may
// have seen some elements of the straight attempt before).
template <class T, class Each, class Restart>
Result<bool> ReadEach(std::string_view text, Each&& each, Restart&& restart) {
  {
    Reader r(text);
    bool ok = false, isArray = false;
    if (r.Peek() == Reader::Token::Null) {
      ok = r.ReadNull();
    } else if (r.BeginArray()) {
      isArray = true;
      T e{};
      for (;;) {
        Reader::Step s = r.NextItem();
        if (s == Reader::Step::End) {
          ok = true;
          break;
        }
        if (s == Reader::Step::Error) break;
        e = T{};
        if (!detail::ReadAt(r, e)) break;
        each(e);
      }
    }
    if (ok && r.AtEnd()) return isArray;
  }
  restart();
  auto list = Unmarshal<List<T>>(text);
  if (!list) return std::unexpected(list.error());
  for (T& e : *list) each(e);
  return !list->IsNil();
}

}  // namespace vel::json
