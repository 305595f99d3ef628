// A YAML node tree of our own: documents, mappings with their pairs in order,
// sequences, scalars and aliases, read with yaml-cpp and written back by our
// own writer with four-space indentation. Comments are not kept.
//
// A scalar's tag tells how its text is to be taken:
//   "?"  plain as read: its type follows from its text ("3" is a number, "true" a bool, "" or "~" null);
//   "!"  quoted or block as read: always text;
//   ""   made by code (Scalar()): always text; the writer quotes it where plain would read otherwise;
//   else an explicit tag as read ("tag:yaml.org,2002:str" for !!str, "!local").
// The writer keeps each node's style (quotes, block scalars, flow collections),
// so a tree read and written back reads the same.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace vel::yaml {

enum class Kind { Document, Sequence, Mapping, Scalar, Alias };

// How a node was written; Default lets the writer choose (plain, or block for collections).
enum class Style { Default, SingleQuoted, DoubleQuoted, Literal, Folded, Flow };

struct Node;
using Pair = std::pair<Node, Node>;

// A default node is a null scalar, the way an empty plain value reads.
struct Node {
  Kind kind = Kind::Scalar;
  Style style = Style::Default;
  std::string tag = "?";
  std::string value;        // a scalar's text; an alias: the anchor it refers to
  std::string anchor;       // the anchor this node defines, or ""
  std::vector<Node> items;  // a document's root (none when empty), a sequence's items
  std::vector<Pair> pairs;  // a mapping's pairs in order
  int line = 0;             // 1-based place in the text read; 0 for nodes made by code
  int column = 0;

  static Node Scalar(std::string text);  // text, tag ""
  static Node Mapping();
  static Node Sequence();
  static Node Document(Node root);
  static Node Alias(std::string anchor);

  bool IsDocument() const { return kind == Kind::Document; }
  bool IsMapping() const { return kind == Kind::Mapping; }
  bool IsSequence() const { return kind == Kind::Sequence; }
  bool IsScalar() const { return kind == Kind::Scalar; }
  bool IsAlias() const { return kind == Kind::Alias; }

  // The type the node stands for: "!!str", "!!int", "!!float", "!!bool",
  // "!!null", "!!timestamp", "!!seq", "!!map", or an explicit tag in short
  // form ("!!binary", "!local"); "" for documents and aliases.
  std::string ShortTag() const;
  bool IsNull() const { return kind == Kind::Scalar && ShortTag() == "!!null"; }
  // A scalar that stands for text (!!str).
  bool IsText() const { return kind == Kind::Scalar && ShortTag() == "!!str"; }

  // A document's root, or nullptr when it is empty; any other node is its own root.
  const Node* Root() const;
  Node* Root();

  // Mappings: the value of the first pair whose key is a scalar with this text.
  const Node* Find(std::string_view key) const;
  Node* Find(std::string_view key);
  // Mappings: replaces the value of the first pair with this key, else appends a pair.
  Node& Set(std::string_view key, Node value);
  // Mappings: removes every pair with this key; returns how many went.
  std::size_t Erase(std::string_view key);
};

// The first document of the text (a document without a root when the text
// holds none, e.g. only a comment). Errors read "yaml: line N: <reason>".
Result<Node> Parse(std::string_view text);
// Every document of the text.
Result<std::vector<Node>> ParseAll(std::string_view text);

// One document (or any node, written as one), ending with a line break;
// "" for a document without a root.
std::string Write(const Node& node);
// Documents separated by "---" lines.
std::string WriteAll(const std::vector<Node>& documents);

// What a plain scalar's text stands for ("!!null", "!!bool", "!!int",
// "!!float", "!!timestamp" or "!!str"), by the YAML 1.2 core rules with
// 0777 octals, "_" separators and 0b binaries also taken as numbers.
std::string_view ResolvePlain(std::string_view text);

}  // namespace vel::yaml
