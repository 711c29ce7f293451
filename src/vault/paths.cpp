/*
 * Turns a relative path from a caller into real paths confined to a canonical root, and walks a
 * folder tree collecting Markdown files. Confinement rests on two steps: realpath removes links
 * and dot names, then a prefix test compares the result with the root, so both sides must already
 * be canonical. Resolution refuses what it can on the text alone before it touches the file
 * system. The walk applies the same two steps to linked folders and passes one shared state down
 * its recursion.
 */
#include "vault/paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <utility>

#include "vault/text.h"

namespace vault {
namespace {

// A base that is empty or ends in a slash gets no second separator, so "/" and "a" give "/a"
// rather than "//a".
std::string join(const std::string& base, const std::string& name) {
  if (base.empty() || base.back() == '/') return base + name;
  return base + "/" + name;
}

struct Walk {
  std::string vault_canonical;
  std::set<std::pair<dev_t, ino_t>> entered;
  std::vector<std::string> notes;
};

void walk_folder(Walk& walk, const std::string& folder, const std::string& rel_prefix) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  struct stat self {};
  // Identity comes from the open descriptor, so it belongs to the folder really being read. A
  // failed insert means the folder was already reached by another route, such as a link to its own
  // parent, which would otherwise recurse without end.
  if (::fstat(::dirfd(dir), &self) != 0 || !walk.entered.insert({self.st_dev, self.st_ino}).second) {
    ::closedir(dir);
    return;
  }
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string full = join(folder, std::string(name));
    bool is_folder = entry->d_type == DT_DIR;
    bool is_link = entry->d_type == DT_LNK;
    // Some file systems leave d_type unset. lstat supplies the kind without following a link, so
    // the link handling below still sees one.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::lstat(full.c_str(), &st) != 0) continue;
      is_folder = S_ISDIR(st.st_mode);
      is_link = S_ISLNK(st.st_mode);
    }
    if (is_link) {
      struct stat st {};
      // A dangling link leaves this false and is then judged by its name, like a file.
      is_folder = ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (is_folder) {
      if (name == "attachments" || name.front() == '.') continue;
      if (is_link && !is_inside(canonical_or_empty(full), walk.vault_canonical)) continue;
      walk_folder(walk, full, rel_prefix + std::string(name) + "/");
    } else if (has_markdown_extension(name)) {
      walk.notes.push_back(slashes_forward(to_text_lossy(rel_prefix + std::string(name))));
    }
  }
  ::closedir(dir);
}

}  // namespace

std::string canonical_or_empty(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return {};
  std::string out = real;
  std::free(real);
  return out;
}

bool is_inside(std::string_view path, std::string_view root) {
  if (path.empty() || root.empty()) return false;
  if (path == root) return true;
  // The general test below would look for a slash at index 1, which "/home" does not have.
  if (root == "/") return path.front() == '/';
  // The byte after the prefix must be a slash: with root "/a/vault", the path "/a/vault2" shares
  // the prefix but has "2" there.
  return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

std::vector<std::string> split_components(const std::string& normalized) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= normalized.size()) {
    std::size_t j = normalized.find('/', i);
    if (j == std::string::npos) j = normalized.size();
    if (j > i) out.push_back(normalized.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::string invalid_path_text(std::string_view rel_path) {
  std::string out = "Invalid path: ";
  out.append(rel_path);
  return out;
}

base::Result<ResolvedPath> resolve_vault_path(const std::filesystem::path& vault, std::string_view rel_path,
                                              PathMode mode) {
  const std::string root = canonical_or_empty(vault.native());
  if (root.empty()) return base::fail(invalid_path_text(rel_path));
  return resolve_under_canonical_root(root, rel_path, mode);
}

base::Result<ResolvedPath> resolve_under_canonical_root(const std::string& root, std::string_view rel_path,
                                                        PathMode mode) {
  auto refuse = [&] { return base::fail(invalid_path_text(rel_path)); };
  // An embedded NUL would silently cut the path short in every system call.
  if (rel_path.find('\0') != std::string_view::npos || root.empty()) return refuse();
  const std::string normalized = slashes_forward(rel_path);
  // Tested after the conversion, so a leading backslash counts as absolute too.
  if (!normalized.empty() && normalized.front() == '/') return refuse();

  if (mode == PathMode::Existing) {
    // ".." is allowed in this mode because realpath resolves it before the check. A missing file
    // gives an empty string, which is_inside rejects.
    std::string target = canonical_or_empty(normalized.empty() ? root : join(root, normalized));
    if (!is_inside(target, root)) return refuse();
    return ResolvedPath{target, target, target == root};
  }

  std::vector<std::string> parts;
  for (std::string& part : split_components(normalized)) {
    // realpath cannot resolve names that do not exist yet, so ".." is refused as text.
    if (part == "..") return refuse();
    if (part != ".") parts.push_back(std::move(part));
  }
  if (parts.empty()) return ResolvedPath{root, root, true};

  // The nearest part of the path that exists (a dangling link counts as existing).
  std::size_t existing = parts.size();
  std::string prefix;
  // Drops names from the end until something exists. For "a/b/c.md" with just "a" present, counts
  // 3 and 2 fail and the loop stops at 1 with the prefix root/a. At 0 the prefix is the root, so
  // the count cannot wrap.
  for (;; --existing) {
    prefix = root;
    for (std::size_t i = 0; i < existing; ++i) prefix = join(prefix, parts[i]);
    struct stat st {};
    if (existing == 0 || ::lstat(prefix.c_str(), &st) == 0) break;
  }

  if (existing == parts.size()) {
    std::string parent = root;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent = join(parent, parts[i]);
    std::string parent_canonical = canonical_or_empty(parent);
    std::string target = canonical_or_empty(prefix);
    // Parent and target are checked separately because a final link may point elsewhere than the
    // folder holding it. A dangling link has an empty target and is refused here.
    if (!is_inside(parent_canonical, root) || !is_inside(target, root)) return refuse();
    std::string entry = join(parent_canonical, parts.back());
    return ResolvedPath{entry, target, entry == root || target == root};
  }

  std::string base = canonical_or_empty(prefix);
  if (!is_inside(base, root)) return refuse();
  // The remaining names hold no ".." and do not exist, so appending them to a canonical base stays
  // below the root.
  for (std::size_t i = existing; i < parts.size(); ++i) base = join(base, parts[i]);
  return ResolvedPath{base, base, false};
}

std::vector<std::string> list_markdown_notes(const std::filesystem::path& folder, const std::filesystem::path& vault) {
  Walk walk;
  walk.vault_canonical = canonical_or_empty(vault.native());
  if (walk.vault_canonical.empty()) return {};
  // Paths are reported relative to the vault, whichever folder the walk starts from.
  std::string start = folder.native();
  std::string rel_prefix;
  std::string start_canonical = canonical_or_empty(start);
  if (!is_inside(start_canonical, walk.vault_canonical)) return {};
  if (start_canonical.size() > walk.vault_canonical.size()) {
    // For vault "/v" and start "/v/a/b", skip is 3 and the prefix becomes "a/b/". A vault of "/"
    // already ends in its separator, so one byte is cut.
    std::size_t skip = walk.vault_canonical == "/" ? 1 : walk.vault_canonical.size() + 1;
    rel_prefix = start_canonical.substr(skip) + "/";
  }
  walk_folder(walk, start_canonical, rel_prefix);
  return std::move(walk.notes);
}

}  // namespace vault
