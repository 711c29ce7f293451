// Confinement of vault-relative paths from outside input, and the note walk.
//
// A vault-relative path uses `/` or `\` between names. Every command that takes one resolves
// it here; a refusal never reaches the file system. Pure functions over the file system;
// thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vault {

enum class PathMode {
  Existing,  // the target exists and canonicalises inside the vault
  New,       // relative, no "..", and whatever exists of it canonicalises inside the vault
};

struct ResolvedPath {
  // The entry itself: the canonical folder above it joined with its last name, so a final
  // link is the link (delete and rename act on it).
  std::filesystem::path entry;
  // Where reads and writes land: a final link's canonical target, else `entry`.
  std::filesystem::path target;
  // Both name the vault folder itself.
  bool is_vault_root = false;
};

// The non-empty names between "/" separators.
std::vector<std::string> split_components(const std::string& normalized);

// The "Invalid path: {}" text.
std::string invalid_path_text(std::string_view rel_path);

// Resolves `rel_path` under `vault`. In the new mode a final component that is a dangling
// link, or a link leading out of the vault, is refused. Refusal: "Invalid path: {rel_path}".
base::Result<ResolvedPath> resolve_vault_path(const std::filesystem::path& vault, std::string_view rel_path,
                                              PathMode mode);

// The same, for a caller that already holds the vault's canonical path (one realpath fewer
// per path when resolving many).
base::Result<ResolvedPath> resolve_under_canonical_root(const std::string& root, std::string_view rel_path,
                                                        PathMode mode);

// Every note file (name ending in ".md" in any letter case) below `folder`, as paths
// relative to `vault` with `/`, depth first in listing order. Skips folders named
// `attachments` and folders whose name begins with "."; follows folder links only while
// their target lies inside the vault, and never enters a folder twice.
std::vector<std::string> list_markdown_notes(const std::filesystem::path& folder, const std::filesystem::path& vault);

// The canonical form of an existing path (realpath), or empty.
std::string canonical_or_empty(const std::string& path);

// True when canonical `path` is canonical `root` or lies below it.
bool is_inside(std::string_view path, std::string_view root);

}  // namespace vault
