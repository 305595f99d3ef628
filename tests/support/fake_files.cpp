/*
 * Keeps a fake file tree as a map from normalized path keys to nodes: folders, files with content
 * and a modification time, or links with a target. The builder calls insert a node along with any
 * missing parent folders. The FileView queries go through Resolve, which follows links before
 * looking at the node. Listing a folder scans the whole map for keys whose parent is that folder.
 */
#include "support/fake_files.h"

#include <algorithm>

#include "core/context.h"
#include "core/fsutil.h"
#include "core/strings.h"

namespace vel::support {

std::string FakeFiles::Key(const std::string& path) const {
  // With the Windows style, the cleaned path is lowercased, so paths that differ only in ASCII
  // case share one node; other styles keep case.
  std::string k = core::CleanPath(style_, path);
  return style_ == core::PathStyle::Windows ? core::ToLowerASCII(k) : k;
}

void FakeFiles::AddParents(const std::string& path) {
  std::string clean = core::CleanPath(style_, path);
  std::string parent = core::ParentPath(style_, clean);
  // Stops at the root, whose parent is itself, and at the top of a relative path, whose parent is
  // '.'.
  if (parent == clean || parent == ".") return;
  if (nodes_.count(Key(parent)) == 0) {
    AddParents(parent);
    // Recursing first inserts the outermost missing folder before its children. An existing parent
    // node of any kind, even a file or link, is left untouched.
    nodes_[Key(parent)] = Node{Kind::Dir, core::PathBase(style_, parent)};
  }
}

FakeFiles& FakeFiles::Dir(const std::string& path) {
  AddParents(path);
  // Replaces whatever node was at the path, so a file or link written earlier becomes a folder.
  nodes_[Key(path)] = Node{Kind::Dir, core::PathBase(style_, path)};
  return *this;
}

FakeFiles& FakeFiles::File(const std::string& path, std::string content, std::int64_t mtime) {
  AddParents(path);
  Node n{Kind::File, core::PathBase(style_, path)};
  n.content = std::move(content);
  n.mtime = mtime;
  nodes_[Key(path)] = std::move(n);
  return *this;
}

FakeFiles& FakeFiles::Link(const std::string& path, const std::string& target) {
  AddParents(path);
  Node n{Kind::Link, core::PathBase(style_, path)};
  n.target = target;
  nodes_[Key(path)] = std::move(n);
  return *this;
}

FakeFiles& FakeFiles::Unlistable(const std::string& path) {
  Dir(path);
  // Dir first, so the folder is created if needed; it still counts for IsDir, but ReadDir gives
  // nullopt.
  nodes_[Key(path)].unlistable = true;
  return *this;
}

FakeFiles& FakeFiles::Touch(const std::string& path, std::int64_t mtime) {
  auto it = nodes_.find(Key(path));
  // A path with no node is ignored, not created.
  if (it != nodes_.end()) it->second.mtime = mtime;
  return *this;
}

const FakeFiles::Node* FakeFiles::Resolve(const std::string& path, std::string* resolved) const {
  if (path.empty()) return nullptr;
  std::string p = core::CleanPath(style_, path);
  // At most 16 link hops are followed, so a cycle such as a to b to a gives nullptr instead of
  // looping.
  for (int hops = 0; hops < 16; ++hops) {
    auto it = nodes_.find(Key(p));
    if (it == nodes_.end()) return nullptr;
    if (it->second.kind != Kind::Link) {
      if (resolved != nullptr) *resolved = p;
      return &it->second;
    }
    const std::string& t = it->second.target;
    // A Windows target is absolute when it has a volume name; elsewhere, when it starts with '/'.
    // A relative target is joined to the link's own folder.
    bool abs = style_ == core::PathStyle::Windows ? core::VolumeNameLen(style_, t) > 0 : (!t.empty() && t[0] == '/');
    p = abs ? core::CleanPath(style_, t) : core::JoinPaths(style_, {core::ParentPath(style_, p), t});
  }
  return nullptr;
}

bool FakeFiles::IsDir(const std::string& path) const {
  const Node* n = Resolve(path);
  return n != nullptr && n->kind == Kind::Dir;
}

bool FakeFiles::IsFile(const std::string& path) const {
  const Node* n = Resolve(path);
  return n != nullptr && n->kind == Kind::File;
}

std::optional<std::vector<core::DirEntry>> FakeFiles::ReadDir(const std::string& path) const {
  std::string resolved;
  const Node* dir = Resolve(path, &resolved);
  if (dir == nullptr || dir->kind != Kind::Dir || dir->unlistable) return std::nullopt;
  std::string parentKey = Key(resolved);
  std::vector<core::DirEntry> out;
  for (const auto& [key, node] : nodes_) {
    if (key == parentKey) continue;
    // Only direct children match, because a key's parent must equal the folder's key; C:\a\b\c is
    // not listed under C:\a.
    if (Key(core::ParentPath(style_, key)) != parentKey) continue;
    out.push_back({node.name, node.kind == Kind::Dir});
  }
  // Entries are sorted by their names as written, in byte order.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

Result<std::string> FakeFiles::ReadFile(const std::string& path) const {
  const Node* n = Resolve(path);
  if (n == nullptr) return Fail(Error("open " + path + ": no such file or directory", core::kNotExist));
  if (n->kind != Kind::File) return Fail("read " + path + ": is a directory");
  return n->content;
}

std::optional<std::string> FakeFiles::EvalSymlinks(const std::string& path) const {
  std::string resolved;
  if (Resolve(path, &resolved) == nullptr) return std::nullopt;
  return resolved;
}

std::optional<std::string> FakeFiles::ReadLink(const std::string& path) const {
  auto it = nodes_.find(Key(path));
  if (it == nodes_.end() || it->second.kind != Kind::Link) return std::nullopt;
  return it->second.target;
}

std::optional<std::int64_t> FakeFiles::ModTime(const std::string& path) const {
  const Node* n = Resolve(path);
  if (n == nullptr) return std::nullopt;
  return n->mtime;
}

executil::Host HostOver(const core::Context& ctx, EnvMap env, const core::FileView& files, std::string_view os,
                        executil::Runner& runner) {
  bool windows = os == "win32";
  // The lookup owns its copy of env. On win32, names compare without regard to ASCII case, and the
  // first matching entry wins.
  auto lookup = [env = std::move(env), windows](std::string_view name) -> std::optional<std::string> {
    for (const auto& [k, v] : env) {
      if (windows ? core::EqualFoldASCII(k, name) : k == name) return v;
    }
    return std::nullopt;
  };
  executil::Host h(runner, executil::Environment(lookup, windows), files, os, ctx);
  h.SetStdinInteractive([] { return false; });
  return h;
}

}  // namespace vel::support
