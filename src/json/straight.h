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
#include <bit>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/strings.h"
#include "json/reader.h"
#include "json/record.h"

namespace vel::json {

namespace detail {

template <class T>
bool ReadAt(Reader& r, T& out);

// A name's first and last bytes, up to eight of each, as two words (what the
// hash and the compare below look at: a member's name is looked up for every
// member of every record read).
[[gnu::always_inline]] inline void NameWords(std::string_view s, std::uint64_t& first, std::uint64_t& last) {
  const std::size_t n = s.size();
  const char* p = s.data();
  if (n >= 8) {
    std::memcpy(&first, p, 8);
    std::memcpy(&last, p + n - 8, 8);
  } else if (n >= 4) {
    std::uint32_t a = 0, b = 0;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    first = a;
    last = b;
  } else {
    first = n == 0 ? 0
                   : static_cast<unsigned char>(p[0]) | std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
                         std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16;
    last = 0;
  }
}

// A name's hash; with `fold`, the same for names equal ignoring ASCII case
// (setting bit 5 of every byte makes upper-case letters lower-case, and
// leaves equal bytes equal).
[[gnu::always_inline]] inline std::size_t NameHash(std::string_view s, bool fold) {
  std::uint64_t first = 0, last = 0;
  NameWords(s, first, last);
  if (fold) {
    first |= 0x2020202020202020ULL;
    last |= 0x2020202020202020ULL;
  }
  std::uint64_t h = (first * 0x9E3779B97F4A7C15ULL) ^ (last * 0xC2B2AE3D27D4EB4FULL) ^ s.size();
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ULL;
  return static_cast<std::size_t>(h ^ (h >> 29));
}

// Equal names, compared without a call up to 16 bytes, whose two words hold
// every byte.
[[gnu::always_inline]] inline bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() > 16) return a == b;
  std::uint64_t a1 = 0, a2 = 0, b1 = 0, b2 = 0;
  NameWords(a, a1, a2);
  NameWords(b, b1, b2);
  return a1 == b1 && a2 == b2;
}

template <class M>
bool ReadOp(Reader& r, void* m) {
  return ReadAt(r, *static_cast<M*>(m));
}

// A field as the reader takes it: its name, its member's place in the
// record and the reader of the member's type (one per type, shared).
struct ReadEntry {
  std::string_view name;
  std::size_t offset;
  bool (*read)(Reader& r, void* member);
};

// A record's fields for the reader, with their names in two open hash
// tables: by the exact name, and by the name ignoring case (the test whether
// a member matches a field only ignoring case).
template <std::size_t N>
struct FieldNames {
  static constexpr std::size_t kSlots = std::bit_ceil(2 * N + 2);
  std::array<ReadEntry, N> fields{};
  std::array<int, kSlots> exact{};
  std::array<int, kSlots> folded{};
  std::uint64_t lengths = 0;  // bit n: a field's name is n bytes long (n < 64)
  std::array<bool, N> first{};  // the field is the one its name finds (the first of that name)

  // Whether a name of this length can match a field, exactly or ignoring
  // case: most members a record skips are ruled out without a hash.
  bool MayHave(std::size_t length) const { return length >= 64 || ((lengths >> length) & 1) != 0; }

  int Exact(std::string_view key) const {
    for (std::size_t h = NameHash(key, false) & (kSlots - 1);; h = (h + 1) & (kSlots - 1)) {
      int k = exact[h];
      if (k < 0 || SameName(fields[static_cast<std::size_t>(k)].name, key)) return k;
    }
  }
  bool Folds(std::string_view key) const {
    for (std::size_t h = NameHash(key, true) & (kSlots - 1);; h = (h + 1) & (kSlots - 1)) {
      int k = folded[h];
      if (k < 0) return false;
      if (core::EqualFoldASCII(fields[static_cast<std::size_t>(k)].name, key)) return true;
    }
  }
  void Add(std::array<int, kSlots>& table, std::size_t hash, int k) {
    for (std::size_t h = hash & (kSlots - 1);; h = (h + 1) & (kSlots - 1)) {
      if (table[h] < 0) {
        table[h] = k;
        return;
      }
    }
  }
};

template <class T>
constexpr std::size_t FieldCount() {
  return ApplyFields<T>([](const auto&... f) { return sizeof...(f); });
}

template <class T>
bool CheckAt(Reader& r);

template <class M>
bool CheckReadOp(Reader& r, void*) {
  return CheckAt<M>(r);
}

// One per member type of a record, so that the table costs one call per field
// (B: the class that declares the member, T or a base of it).
template <class T, class B, class M>
VEL_TABLE_CODE ReadEntry ReadEntryOf(const Field<B, M>& f, const T& probe) {
  return ReadEntry{f.name, OffsetIn(&probe, &(probe.*(f.member))), &ReadOp<M>};
}
// A member that is checked and stepped over, not kept.
template <class B, class M>
VEL_TABLE_CODE ReadEntry CheckReadEntryOf(const Field<B, M>& f) {
  return ReadEntry{f.name, 0, &CheckReadOp<M>};
}

template <std::size_t N>
void IndexNames(FieldNames<N>& n) {
  n.exact.fill(-1);
  n.folded.fill(-1);
  for (std::size_t k = 0; k < n.fields.size(); ++k) {
    std::string_view name = n.fields[k].name;
    // A name given to two fields is found as the first, as the table walk does.
    if (n.Exact(name) < 0) n.Add(n.exact, NameHash(name, false), static_cast<int>(k));
    n.Add(n.folded, NameHash(name, true), static_cast<int>(k));
    if (name.size() < 64) n.lengths |= std::uint64_t{1} << name.size();
  }
  for (std::size_t k = 0; k < n.fields.size(); ++k) n.first[k] = n.Exact(n.fields[k].name) == static_cast<int>(k);
}

// The fields as the reader takes them, made on first use, as data, so that
// the walk is not compiled per field: a record's own; for a part
// (VEL_JSON_PART_OF) its whole's, those it keeps going into it and the others
// only checked, as the tree's rules do (DecodeFieldsOf).
template <class T>
const auto& NamesOf() {
  if constexpr (IsPart<T>) {
    using W = WholeOf<T>;
    static const FieldNames<FieldCount<W>()> names = [] {
      FieldNames<FieldCount<W>()> n;
      const T probe{};
      const auto own = ApplyFields<T>([&] VEL_TABLE_CODE (const auto&... f) { return std::array<ReadEntry, sizeof...(f)>{ReadEntryOf(f, probe)...}; });
      n.fields = ApplyFields<W>([] VEL_TABLE_CODE (const auto&... f) { return std::array<ReadEntry, sizeof...(f)>{CheckReadEntryOf(f)...}; });
      PutOwnEntries(n.fields, own);
      IndexNames(n);
      return n;
    }();
    return names;
  } else {
    static const FieldNames<FieldCount<T>()> names = [] {
      FieldNames<FieldCount<T>()> n;
      const T probe{};
      n.fields = ApplyFields<T>([&] VEL_TABLE_CODE (const auto&... f) { return std::array<ReadEntry, sizeof...(f)>{ReadEntryOf(f, probe)...}; });
      IndexNames(n);
      return n;
    }();
    return names;
  }
}

// The record's fields, every one only checked.
template <class T>
const FieldNames<FieldCount<T>()>& CheckNamesOf() {
  static const FieldNames<FieldCount<T>()> names = [] {
    FieldNames<FieldCount<T>()> n;
    n.fields = ApplyFields<T>([] VEL_TABLE_CODE (const auto&... f) { return std::array<ReadEntry, sizeof...(f)>{CheckReadEntryOf(f)...}; });
    IndexNames(n);
    return n;
  }();
  return names;
}

// One object through a field table into out (null where every field is only
// checked). Members named exactly like a field, each once, go straight to it
// and the others are stepped over; a member named like a field only ignoring
// case, or a field's second member, sends this object back to the tree's
// rules (viaTree, given the object's tree).
template <std::size_t N, class ViaTree>
bool ReadMembers(Reader& r, const FieldNames<N>& names, void* out, ViaTree&& viaTree) {
  const Reader::Mark start = r.Here();
  if (!r.BeginObject()) return false;
  std::array<bool, N> seen{};
  std::string scratch;
  std::string_view key;
  std::size_t next = 0;  // the field after the last one read
  for (;;) {
    Reader::Step s = r.NextMember(key, scratch);
    if (s == Reader::Step::End) return true;
    if (s == Reader::Step::Error) return false;
    // Members mostly come in the record's order: the next field is tried
    // before the name is looked up.
    const bool may = names.MayHave(key.size());
    int k = -1;
    if (next < N && names.first[next] && SameName(names.fields[next].name, key)) {
      k = static_cast<int>(next);
    } else if (may) {
      k = names.Exact(key);
    }
    if (k < 0) {
      if (may && names.Folds(key)) {
        break;
      }
      if (!r.Skip()) return false;
      continue;
    }
    if (seen[static_cast<std::size_t>(k)]) {
      break;
    }
    seen[static_cast<std::size_t>(k)] = true;
    next = static_cast<std::size_t>(k) + 1;
    const ReadEntry& f = names.fields[static_cast<std::size_t>(k)];
    if (!f.read(r, static_cast<char*>(out) + f.offset)) return false;
  }
  r.Rewind(start);
  Value tree;
  if (!r.ReadValue(tree)) return false;
  return viaTree(tree);
}

// One object into the record, from a fresh record where the tree's rules decide.
template <class T>
bool ReadRecord(Reader& r, T& out) {
  return ReadMembers(r, NamesOf<T>(), &out, [&](const Value& tree) {
    out = T{};
    return JsonDecodeRecord(tree, out, std::string()).has_value();
  });
}

// One object checked as the record would read it, nothing built.
template <class T>
bool CheckRecord(Reader& r) {
  return ReadMembers(r, CheckNamesOf<T>(), nullptr, [](const Value& tree) {
    T unused{};
    return JsonDecodeRecord(tree, unused, std::string()).has_value();
  });
}

// Whether the next value reads as a T would (ReadAt), stepped over; what a T
// would not keep is not built.
template <class T>
bool CheckAt(Reader& r) {
  using Token = Reader::Token;
  if constexpr (std::is_same_v<T, Value>) {
    return r.Skip();
  } else if constexpr (kIsObject<T>) {
    if (r.Peek() == Token::Null) return r.ReadNull();
    return r.Peek() == Token::Object && r.SkipHeldAsDoubles();
  } else if constexpr (HasCustomDecode<T> || kIsMap<T>) {
    T unused{};
    return ReadAt(r, unused);
  } else if constexpr (kIsOptional<T>) {
    if (r.Peek() == Token::Null) return r.ReadNull();
    return CheckAt<typename IsOptionalT<T>::Elem>(r);
  } else if constexpr (kIsList<T>) {
    if (r.Peek() == Token::Null) return r.ReadNull();
    if (!r.BeginArray()) return false;
    for (;;) {
      Reader::Step s = r.NextItem();
      if (s == Reader::Step::End) return true;
      if (s == Reader::Step::Error) return false;
      if (!CheckAt<typename IsListT<T>::Elem>(r)) return false;
    }
  } else if constexpr (IsRecord<T>) {
    if (r.Peek() == Token::Null) return r.ReadNull();
    return CheckRecord<T>(r);
  } else {
    const Token t = r.Peek();
    if (t == Token::Null) return r.ReadNull();
    if constexpr (std::is_same_v<T, std::string>) {
      return r.SkipString();
    } else if constexpr (std::is_same_v<T, bool>) {
      return t == Token::Bool && r.Skip();
    } else {
      T unused{};
      return ReadAt(r, unused);
    }
  }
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

namespace detail {

// One straight pass over a list answer, each element handed to each(T&);
// nullopt when the text does not read straight, else whether it is an array.
template <class T, class Each>
std::optional<bool> ReadEachStraight(std::string_view text, Each&& each) {
  Reader r(text);
  if (r.Peek() == Reader::Token::Null) {
    if (r.ReadNull() && r.AtEnd()) return false;
    return std::nullopt;
  }
  if (!r.BeginArray()) return std::nullopt;
  T e{};
  for (;;) {
    Reader::Step s = r.NextItem();
    if (s == Reader::Step::End) break;
    if (s == Reader::Step::Error) return std::nullopt;
    e = T{};
    if (!ReadAt(r, e)) return std::nullopt;
    each(e);
  }
  if (!r.AtEnd()) return std::nullopt;
  return true;
}

}  // namespace detail

// Read<List<T>> for long lists whose elements need not be kept: the whole
// answer is read first without keeping anything, and only when it reads
// without error does each(T&) get every element in order, read again; the
// result tells an array (true) from null (false, an absent list). An answer
// that does not read straight is decoded the general way and handed out
// from that list.
template <class T, class Each>
Result<bool> ReadEach(std::string_view text, Each&& each) {
  auto checked = detail::ReadEachStraight<T>(text, [](T&) {});
  if (checked) {
    detail::ReadEachStraight<T>(text, each);
    return *checked;
  }
  auto list = Unmarshal<List<T>>(text);
  if (!list) return std::unexpected(list.error());
  for (T& e : *list) each(e);
  return !list->IsNil();
}

// The same in one pass, for callers that hold what they make of the
// elements until the result: each(T&) gets the elements as they are read;
// should the text not read straight, restart() says that those handed out so
// far are void, and the elements of the general way's list follow (none on
// an error).
template <class T, class Each, class Restart>
Result<bool> ReadEach(std::string_view text, Each&& each, Restart&& restart) {
  if (auto straight = detail::ReadEachStraight<T>(text, each)) return *straight;
  restart();
  auto list = Unmarshal<List<T>>(text);
  if (!list) return std::unexpected(list.error());
  for (T& e : *list) each(e);
  return !list->IsNil();
}

}  // namespace vel::json
