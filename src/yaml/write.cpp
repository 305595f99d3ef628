// Our own writer: yaml-cpp's emitter pads 4-space output ("-   item") and
// drops the quotes that keep "123" a text.
//
// Layout: a mapping or sequence under a key is indented to the next multiple
// of four; inside a sequence item it starts right after "- ". Empty
// collections are written "{}" and "[]"; text with line breaks as a literal
// block; long lines are never folded.
#include <string>

#include "core/utf8.h"
#include "yaml/scalar.h"
#include "yaml/yaml.h"

namespace vel::yaml {
namespace {

// Value uses this to pick a child indent: after a sequence dash the child starts two columns in,
// after a map key at the next multiple of four.
enum class Pos { Root, MapValue, SeqItem };

// Characters that only a double-quoted scalar can hold.
bool IsPrintable(char32_t r) {
  // Tab and line feed pass here; the one-line writers reject them separately, and DoubleQuoted
  // escapes both before this test is reached.
  if (r == '\t' || r == '\n') return true;
  // C0 controls and DEL, then the C1 range, which includes NEL 0x85 (written as \N by
  // DoubleQuoted).
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r <= 0x9F) return false;
  // Line and paragraph separators, the byte order mark, surrogate halves and the two noncharacters
  // U+FFFE and U+FFFF all end up as escapes in DoubleQuoted.
  if (r == 0x2028 || r == 0x2029 || r == 0xFEFF) return false;
  if (r >= 0xD800 && r <= 0xDFFF) return false;
  return r != 0xFFFE && r != 0xFFFF;
}

// Valid UTF-8 of printable characters (tab and line feed allowed).
bool AllPrintable(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const core::Utf8Char ch = core::DecodeUtf8(s, i);
    if (!ch.valid || !IsPrintable(ch.code)) return false;
    i += ch.size;
  }
  return true;
}

// Whether v can stand unquoted without a reader taking it as structure; flow is true inside [] or
// {}. Empty text is refused because an empty plain scalar reads as null. Examples: "-x" passes,
// "-" and "- x" fail as sequence entries, "a:" and "a: b" fail as keys, "a #b" fails as a comment,
// and in flow "a,b" fails.
bool PlainSafe(std::string_view v, bool flow) {
  if (v.empty() || !AllPrintable(v)) return false;
  if (v.find_first_of("\t\n") != std::string_view::npos) return false;
  if (v.front() == ' ' || v.back() == ' ') return false;
  // No indicator character may lead, e.g. "*x" would read as an alias and "#x" as a comment.
  if (std::string_view("?:,[]{}#&*!|>'\"%@`").find(v.front()) != std::string_view::npos) return false;
  if (v.front() == '-' && (v.size() == 1 || v[1] == ' ')) return false;
  // A line starting with these three characters can be taken as a document start or end marker.
  if (v.starts_with("---") || v.starts_with("...")) return false;
  if (v.back() == ':' || v.find(": ") != std::string_view::npos || v.find(" #") != std::string_view::npos) return false;
  // Inside a flow collection each of these ends or splits an entry wherever it stands.
  if (flow && v.find_first_of(",[]{}:") != std::string_view::npos) return false;
  return true;
}

// Text that a plain scalar would keep as text for every reader, the older
// YAML 1.1 ones included.
bool PlainKeepsText(std::string_view v) {
  // The text must first resolve to a string under the core rules: "123", "true", "~" and ""
  // resolve otherwise and get quoted.
  if (ResolvePlain(v) != "!!str") return false;
  // YAML 1.1 readers also take the yes/no/on/off words as booleans and "<<" and "=" as the merge
  // and value keys.
  if (detail::OldBool(v) || v == "<<" || v == "=") return false;
  // 1:20 style sexagesimal numbers of YAML 1.1.
  bool sexagesimal = !v.empty() && v.find(':') != std::string_view::npos;
  for (char c : v) {
    if (!((c >= '0' && c <= '9') || c == ':' || c == '.' || c == '_' || c == '+' || c == '-')) sexagesimal = false;
  }
  return !sexagesimal;
}

// Tag "" (made by code) and "!" (quoted or block as read) both mean text, so only they need
// PlainKeepsText; "?" and explicit tags do not.
bool IsText(const Node& n) { return n.tag.empty() || n.tag == "!"; }

// A literal block can hold the text: printable, a line break in it, and no
// leading blank on its first line (which would need an indentation indicator).
bool LiteralSafe(std::string_view v) {
  // Text without a line break stays inline; invalid or unprintable text needs the escapes of
  // double quotes.
  if (v.find('\n') == std::string_view::npos || !AllPrintable(v)) return false;
  std::size_t first = v.find_first_not_of('\n');
  // Text made only of line breaks, e.g. "\n\n", has no content line, which Literal needs to find
  // its end, so it is double-quoted instead.
  if (first == std::string_view::npos) return false;
  return v[first] != ' ' && v[first] != '\t';
}

// Plain scalars as read ("?") never become blocks, and quoted styles stay quoted. Folded and
// Default text go out as a literal block when it can hold them, so folded text keeps its read line
// breaks exactly; otherwise Inline double-quotes them.
bool UseLiteral(const Node& n) {
  if (n.kind != Kind::Scalar || n.tag == "?") return false;
  if (n.style == Style::Literal || n.style == Style::Folded) return LiteralSafe(n.value);
  if (n.style == Style::Default) return LiteralSafe(n.value);
  return false;
}

std::string DoubleQuoted(std::string_view v) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "\"";
  for (std::size_t i = 0; i < v.size();) {
    const core::Utf8Char ch = core::DecodeUtf8(v, i);
    const std::size_t len = ch.size;
    if (!ch.valid) {
      out += "\\uFFFD";
      ++i;
      continue;
    }
    char32_t r = ch.code;
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\0': out += "\\0"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\v': out += "\\v"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case 0x1B: out += "\\e"; break;
      case 0x85: out += "\\N"; break;
      case 0x2028: out += "\\L"; break;
      case 0x2029: out += "\\P"; break;
      default:
        if (IsPrintable(r)) {
          // Copies the character's original bytes rather than re-encoding ch.code.
          out.append(v.substr(i, len));
        } else if (r <= 0xFF) {
          out += "\\x";
          out += hex[(r >> 4) & 0xF];
          out += hex[r & 0xF];
        } else {
          out += "\\u";
          for (int shift = 12; shift >= 0; shift -= 4) out += hex[(r >> shift) & 0xF];
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

// Each quote is doubled: it's becomes 'it''s'. Inline calls this only for printable one-line text,
// which needs no other escape.
std::string SingleQuoted(std::string_view v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

// The three reading tags "", "?" and "!" write nothing, since the quoting style carries them. Core
// tags shorten ("tag:yaml.org,2002:str" gives "!!str"), a local "!x" stays, anything else is
// written verbatim as "!<...>".
std::string TagText(const Node& n) {
  const std::string& t = n.tag;
  if (t.empty() || t == "?" || t == "!") return "";
  if (t.starts_with(detail::kCoreTagPrefix)) return "!!" + t.substr(detail::kCoreTagPrefix.size());
  if (t.starts_with("!")) return t;
  return "!<" + t + ">";
}

// Anchor first, then tag, one space apart: "&a !!str"; "" when the node has neither.
std::string Props(const Node& n) {
  std::string p;
  if (!n.anchor.empty()) p = "&" + n.anchor;
  std::string tag = TagText(n);
  if (!tag.empty()) {
    if (!p.empty()) p += ' ';
    p += tag;
  }
  return p;
}

// Empty or flow-styled collections are not written as blocks; Inline writes them as "{}", "[]" or
// their flow form.
bool IsBlockCollection(const Node& n) {
  if (n.style == Style::Flow) return false;
  if (n.kind == Kind::Mapping) return !n.pairs.empty();
  if (n.kind == Kind::Sequence) return !n.items.empty();
  return false;
}

class Writer {
 public:
  std::string out;

  // marker asks for a "---" line first; WriteAll passes true for every document after the first.
  // Properties of a block collection cannot share a line with its first entry, so they go on the
  // "--- " line, which then doubles as the marker.
  void Root(const Node& n, bool marker) {
    std::string props = Props(n);
    if (IsBlockCollection(n)) {
      if (!props.empty()) {
        out += "--- " + props + "\n";
      } else if (marker) {
        out += "---\n";
      }
      if (n.kind == Kind::Mapping) {
        Pairs(n, 0, false);
      } else {
        Items(n, 0, false);
      }
      return;
    }
    if (UseLiteral(n)) {
      if (!props.empty()) {
        out += "--- " + props + " ";
      } else if (marker) {
        out += "--- ";
      }
      // The block header follows "--- " or starts the text, and its lines sit at column four.
      Literal(n.value, 4);
      return;
    }
    if (marker) out += "---\n";
    std::string text = Inline(n, false);
    // Inline gives "" for an empty plain null; writing "null" keeps the root present in the text.
    if (text.empty()) text = "null";
    out += props.empty() ? text : props + " " + text;
    out += '\n';
  }

 private:
  static std::string Spaces(int n) { return std::string(static_cast<std::size_t>(n), ' '); }
  // The next multiple of four strictly past indent: 0 gives 4, 2 gives 4, 4 gives 8, 6 gives 8.
  static int Next(int indent) { return 4 * ((indent + 4) / 4); }

  // firstInline: the first key continues the line after "- " and gets no indentation, e.g. "- a:
  // 1\n  b: 2" at indent 2.
  void Pairs(const Node& m, int indent, bool firstInline) {
    bool first = true;
    for (const auto& [key, value] : m.pairs) {
      if (!(first && firstInline)) out += Spaces(indent);
      first = false;
      // Collection keys are written in flow form after "? ", with ":" and the value on the next
      // line at the key's column.
      if (key.kind == Kind::Mapping || key.kind == Kind::Sequence) {
        // A key that is not one line of text needs the explicit "? " form.
        std::string props = Props(key);
        out += "? " + (props.empty() ? "" : props + " ") + Inline(key, true) + "\n" + Spaces(indent) + ":";
      } else {
        out += Key(key) + ":";
      }
      Value(value, indent, Pos::MapValue);
    }
  }

  void Items(const Node& s, int indent, bool firstInline) {
    bool first = true;
    for (const auto& item : s.items) {
      if (!(first && firstInline)) out += Spaces(indent);
      first = false;
      out += "-";
      Value(item, indent, Pos::SeqItem);
    }
  }

  // Writes what follows "key:" or "-"; indent is the column of the key or dash.
  void Value(const Node& n, int indent, Pos pos) {
    std::string props = Props(n);
    // Example: a key at 0 puts its block children at 4; a dash at 4 puts them at 6, and a key at 6
    // then nests its own children at 8.
    int child = pos == Pos::SeqItem ? indent + 2 : Next(indent);
    if (IsBlockCollection(n)) {
      // Only a sequence item without properties opens its block on the dash line ("- a: 1"); with
      // properties, or under a key, the block starts on the next line.
      bool inlineFirst = pos == Pos::SeqItem && props.empty();
      if (!props.empty()) out += " " + props;
      if (inlineFirst) {
        out += ' ';
      } else {
        out += '\n';
      }
      if (n.kind == Kind::Mapping) {
        Pairs(n, child, inlineFirst);
      } else {
        Items(n, child, inlineFirst);
      }
      return;
    }
    if (UseLiteral(n)) {
      out += ' ';
      if (!props.empty()) out += props + " ";
      Literal(n.value, child);
      return;
    }
    std::string text = Inline(n, false);
    // A null with properties becomes just its properties ("key: &a"); a bare null leaves "key:"
    // with nothing after it.
    if (!props.empty()) text = text.empty() ? props : props + " " + text;
    if (!text.empty()) out += " " + text;
    out += '\n';
  }

  // "|", "|-" or "|+" and the lines at the given indentation.
  void Literal(std::string_view v, int indent) {
    // The trailing line breaks choose chomping: none gives "|-", one "|", more "|+" with the extra
    // ones written after the body. Example "a\n\nb\n\n": end=3, trailing=2, header "|+", lines
    // "a", "", "b", then one more line break. LiteralSafe ensures a non-break character, so end is
    // never npos here.
    std::size_t end = v.find_last_not_of('\n');
    std::size_t trailing = v.size() - (end + 1);
    out += trailing == 0 ? "|-" : trailing == 1 ? "|" : "|+";
    out += '\n';
    std::string_view body = v.substr(0, end + 1);
    std::size_t start = 0;
    while (start <= body.size()) {
      std::size_t nl = body.find('\n', start);
      std::string_view line = body.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
      // Empty lines get no indentation, so no line ends in blanks.
      if (!line.empty()) out += Spaces(indent);
      out.append(line);
      out += '\n';
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
    for (std::size_t k = 1; k < trailing; ++k) out += '\n';
  }

  std::string Key(const Node& k) {
    std::string props = Props(k);
    std::string text;
    if (k.kind == Kind::Alias) {
      text = "*" + k.value + " ";  // "*a:" would name the anchor "a:"
    } else {
      text = Inline(k, false);
      if (text.empty()) text = "null";
    }
    return props.empty() ? text : props + " " + text;
  }

  // The one-line form of a node; "" for an empty plain null.
  std::string Inline(const Node& n, bool flow) {
    switch (n.kind) {
      case Kind::Alias: return "*" + n.value;
      case Kind::Document: return n.items.empty() ? "" : Inline(n.items.front(), flow);
      case Kind::Sequence: {
        std::string s = "[";
        bool first = true;
        for (const auto& item : n.items) {
          if (!first) s += ", ";
          first = false;
          s += FlowItem(item);
        }
        return s + "]";
      }
      case Kind::Mapping: {
        std::string s = "{";
        bool first = true;
        for (const auto& [key, value] : n.pairs) {
          if (!first) s += ", ";
          first = false;
          s += FlowItem(key);
          // As in Key, the space keeps "*a:" from naming the anchor "a:".
          if (key.kind == Kind::Alias) s += ' ';
          s += ": " + FlowItem(value);
        }
        return s + "}";
      }
      case Kind::Scalar: break;
    }
    const std::string& v = n.value;
    // A scalar read plain gets its type from its text, so the same text plain reads the same; only
    // characters plain cannot hold force quotes.
    if (n.tag == "?") {
      if (v.empty()) return "";
      if (PlainSafe(v, flow)) return v;
      return DoubleQuoted(v);
    }
    switch (n.style) {
      case Style::SingleQuoted:
        if (AllPrintable(v) && v.find_first_of("\t\n") == std::string::npos) return SingleQuoted(v);
        return DoubleQuoted(v);
      case Style::DoubleQuoted:
      // Block styles reach here only where UseLiteral declined or a block cannot stand, as in keys
      // and flow items, so they fall back to double quotes.
      case Style::Literal:
      case Style::Folded:
        return DoubleQuoted(v);
      default:
        break;
    }
    // Text without a style of its own, or an explicit tag: plain where it reads the same.
    bool plainOK = PlainSafe(v, flow) && (!IsText(n) || PlainKeepsText(v));
    // For example, text "123" or "yes" is double-quoted, while an explicitly tagged !!int 123
    // stays plain because its tag fixes the type.
    return plainOK ? v : DoubleQuoted(v);
  }

  std::string FlowItem(const Node& n) {
    std::string props = Props(n);
    std::string text = Inline(n, true);
    // Null entries become "null" so a flow collection never shows an empty entry such as "[a, ]".
    if (text.empty()) text = "null";
    return props.empty() ? text : props + " " + text;
  }
};

}  // namespace

std::string Write(const Node& node) {
  const Node* root = node.Root();
  // A document without a root writes nothing, not even a line break.
  if (root == nullptr) return "";
  Writer w;
  w.Root(*root, false);
  return w.out;
}

// Only later documents get a "---" line. An empty first document writes nothing, a later one a
// bare "---": documents a, empty, b write "a\n---\n---\nb\n".
std::string WriteAll(const std::vector<Node>& documents) {
  Writer w;
  bool first = true;
  for (const Node& doc : documents) {
    const Node* root = doc.Root();
    if (root == nullptr) {
      if (!first) w.out += "---\n";
    } else {
      w.Root(*root, !first);
    }
    first = false;
  }
  return w.out;
}

}  // namespace vel::yaml
