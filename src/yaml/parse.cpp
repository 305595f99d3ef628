// yaml-cpp's event parser builds our tree; its own node tree would lose the
// difference between quoted and block scalars and the anchors' names.
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <limits>
#include <map>
#include <sstream>
#include <string>

#include "core/format.h"
#include "core/utf8.h"
#include "yaml/scalar.h"
#include "yaml/yaml.h"

namespace vel::yaml {
namespace {

// Receives the parser's events for one document and assembles a Node tree, keeping a stack of open
// containers. It reads the source text itself to recover scalar styles and null spellings, which
// the events do not carry.
class Builder : public YAML::EventHandler {
 public:
  // offset: bytes before the parser's position 0 (a byte-order mark).
  Builder(std::string_view text, std::size_t offset) : text_(text), offset_(offset) {}

  bool done = false;
  Node document;

  void OnDocumentStart(const YAML::Mark& mark) override {
    document = Node{};
    document.kind = Kind::Document;
    document.tag.clear();
    Place(document, mark);
    stack_.clear();
    // The document is the bottom frame. Its kind is not Mapping, so Add pushes the root into its
    // items.
    stack_.push_back(Frame{&document});
  }

  void OnDocumentEnd() override {
    stack_.clear();
    done = true;
  }

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    Node n;
    // Keeps "~" or "null" as the value so the spelling survives. An empty value stays empty, which
    // IsNullWord also reads as null.
    n.value = NullText(mark);
    Add(std::move(n), mark, anchor);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto it = names_.find(anchor);
    // An anchor id this builder never named yields an empty alias name, which the decoder reports
    // as unknown.
    Add(Node::Alias(it == names_.end() ? std::string() : it->second), mark, YAML::NullAnchor);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    Node n;
    n.tag = tag;
    n.value = value;
    // Tag "?" marks a plain scalar, so its style stays Default without scanning the text.
    if (tag != "?") n.style = ScalarStyle(mark);
    // Only double-quoted scalars contain escapes.
    if (n.style == Style::DoubleQuoted) RepairEscapes(n.value);
    Add(std::move(n), mark, anchor);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value style) override {
    Start(Node::Sequence(), mark, tag, anchor, style);
  }

  // Pops the frame Start pushed, relying on the parser's start and end events being balanced.
  void OnSequenceEnd() override { stack_.pop_back(); }

  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value style) override {
    Start(Node::Mapping(), mark, tag, anchor, style);
  }

  void OnMapEnd() override { stack_.pop_back(); }

  // The name arrives before the node event that carries the anchor's id. It is held until Add.
  void OnAnchor(const YAML::Mark&, const std::string& name) override { pendingAnchor_ = name; }

 private:
  struct Frame {
    Node* node;
    // Alternates between key and value for each node added to a mapping.
    bool keyNext = true;  // mappings: the next node is a key
  };

  void Place(Node& n, const YAML::Mark& mark) const {
    // Parser marks are zero-based, while nodes store one-based line and column.
    n.line = mark.line + 1;
    n.column = mark.column + 1;
  }

  void Start(Node n, const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
             YAML::EmitterStyle::value style) {
    n.tag = tag;
    if (style == YAML::EmitterStyle::Flow) n.style = Style::Flow;
    // The pointer stays valid: while this container is open, its parent gets no new children, so
    // the vector holding it does not grow.
    stack_.push_back(Frame{Add(std::move(n), mark, anchor)});
  }

  Node* Add(Node n, const YAML::Mark& mark, YAML::anchor_t anchor) {
    Place(n, mark);
    if (anchor != YAML::NullAnchor) {
      // Maps the parser's numeric anchor to its name so later aliases can be named.
      names_[anchor] = pendingAnchor_;
      n.anchor = pendingAnchor_;
    }
    // Cleared even without an anchor, so a stale name cannot attach to a later node.
    pendingAnchor_.clear();
    Frame& top = stack_.back();
    Node& parent = *top.node;
    if (parent.kind == Kind::Mapping) {
      if (top.keyNext) {
        top.keyNext = false;
        // The key is stored with an empty value, which the next event fills in.
        parent.pairs.emplace_back(std::move(n), Node{});
        return &parent.pairs.back().first;
      }
      top.keyNext = true;
      parent.pairs.back().second = std::move(n);
      return &parent.pairs.back().second;
    }
    parent.items.push_back(std::move(n));
    return &parent.items.back();
  }

  // Where the node itself begins: the parser marks the start of its
  // properties (anchor, tag), which may stand on an earlier line.
  std::size_t NodeStart(const YAML::Mark& mark) const {
    if (mark.pos < 0) return std::string_view::npos;
    // The offset skips the byte-order mark, which the text holds but the parser's positions do not
    // count.
    std::size_t i = static_cast<std::size_t>(mark.pos) + offset_;
    while (i < text_.size()) {
      char c = text_[i];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++i;
      } else if (c == '#') {
        while (i < text_.size() && text_[i] != '\n') ++i;
      } else if (c == '&' || c == '!') {
        while (i < text_.size() && std::string_view(" \t\r\n,[]{}").find(text_[i]) == std::string_view::npos) ++i;
      } else {
        return i;
      }
    }
    return std::string_view::npos;
  }

  Style ScalarStyle(const YAML::Mark& mark) const {
    std::size_t i = NodeStart(mark);
    if (i == std::string_view::npos) return Style::Default;
    switch (text_[i]) {
      case '"': return Style::DoubleQuoted;
      case '\'': return Style::SingleQuoted;
      case '|': return Style::Literal;
      case '>': return Style::Folded;
      default: return Style::Default;
    }
  }

  // yaml-cpp turns the escapes \_ and \N into the single bytes A0 and 85
  // instead of the UTF-8 of U+00A0 and U+0085.
  static void RepairEscapes(std::string& v) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(v[i]);
      if (c < 0x80) continue;
      const core::Utf8Char ch = core::DecodeUtf8(v, i);
      std::size_t len = ch.size;
      // Only the two bytes yaml-cpp produces from \_ and \N are repaired: prefixing C2 yields C2
      // A0 or C2 85, and len 2 steps over both. Other bytes advance by their decoded size.
      if (!ch.valid && (c == 0xA0 || c == 0x85)) {
        v.insert(i, 1, '\xC2');
        len = 2;
      }
      i += len - 1;
    }
  }

  // The spelling of a null ("~", "null") when the text shows one there; an
  // empty value reads as "". Either way the node is null.
  std::string NullText(const YAML::Mark& mark) const {
    std::size_t i = NodeStart(mark);
    if (i == std::string_view::npos) return "";
    for (std::string_view word : {"~", "null", "Null", "NULL"}) {
      if (text_.substr(i, word.size()) != word) continue;
      std::size_t end = i + word.size();
      // The word must end the text or meet a delimiter, so "nullable" is not taken as "null".
      if (end == text_.size() || std::string_view(" \t\r\n,]}:#").find(text_[end]) != std::string_view::npos) {
        return std::string(word);
      }
    }
    return "";
  }

  std::string_view text_;
  std::size_t offset_;
  std::vector<Frame> stack_;
  std::map<YAML::anchor_t, std::string> names_;
  std::string pendingAnchor_;
};

Error ParseError(const YAML::Exception& e, std::string_view reason) {
  // Errors without a position carry no line number.
  if (e.mark.is_null()) return Error(Sprintf("yaml: %s", std::string(reason)));
  return Error(Sprintf("yaml: line %d: %s", e.mark.line + 1, std::string(reason)));
}

// Reads up to `limit` documents.
Result<std::vector<Node>> ParseDocuments(std::string_view text, std::size_t limit) {
  // A leading byte-order mark is three bytes.
  std::size_t offset = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  std::istringstream in{std::string(text)};
  std::vector<Node> docs;
  try {
    YAML::Parser parser(in);
    while (docs.size() < limit) {
      // A fresh Builder per document starts with an empty stack and no anchor names, since anchors
      // do not cross documents.
      Builder builder(text, offset);
      // Returns false once no document is left.
      if (!parser.HandleNextDocument(builder)) break;
      docs.push_back(std::move(builder.document));
    }
  } catch (const YAML::DeepRecursion& e) {
    return std::unexpected(ParseError(e, "document nested too deeply"));
  } catch (const YAML::Exception& e) {
    return std::unexpected(ParseError(e, e.msg));
  }
  return docs;
}

}  // namespace

Result<Node> Parse(std::string_view text) {
  auto docs = ParseDocuments(text, 1);
  if (!docs) return std::unexpected(docs.error());
  // A text with no documents, such as an empty one or only comments, gives a document whose Root
  // is nullptr.
  if (docs->empty()) {
    Node empty;
    empty.kind = Kind::Document;
    empty.tag.clear();
    return empty;
  }
  return std::move(docs->front());
}

Result<std::vector<Node>> ParseAll(std::string_view text) {
  return ParseDocuments(text, std::numeric_limits<std::size_t>::max());
}

}  // namespace vel::yaml
