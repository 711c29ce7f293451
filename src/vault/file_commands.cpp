/*
 * Runs the page's file operations by turning each vault-relative path into a confined location and
 * then making the system calls on it. Content is read and written through the resolved `target`,
 * while delete and rename work on `entry`, so a link itself is removed or moved. Existing mode is
 * used where a missing path counts as a refusal, New where the path may not be there yet and the
 * command decides what that means.
 */
#include "vault/file_commands.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "vault/atomic_file.h"
#include "vault/file_io.h"
#include "vault/paths.h"
#include "vault/text.h"

namespace vault {
namespace {

std::string failed(std::string_view what, std::string_view path, std::string_view error) {
  std::string out(what);
  out.append(path).append(": ").append(error);
  return out;
}

// Error texts carry the path as the caller gave it, not the resolved location. Bytes that are not
// UTF-8 count as a failed read, so a returned text is valid UTF-8.
base::Result<std::string> read_resolved(const std::filesystem::path& file, const std::string& rel_path) {
  auto bytes = read_whole_file(file);
  if (!bytes) return base::fail(failed("Failed to read ", rel_path, bytes.error()));
  if (!is_valid_utf8(*bytes)) return base::fail(failed("Failed to read ", rel_path, "stream did not contain valid UTF-8"));
  return std::move(*bytes);
}

base::Status create_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return base::fail(ec.message());
  return {};
}

// lstat looks at the link itself, so a dangling link counts as present. ENOTDIR means a parent is
// a plain file, so nothing can exist below it. Other failures, such as denied access, return
// false, and the caller's next system call then reports the cause.
bool entry_missing(const std::filesystem::path& path, int* err = nullptr) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return false;
  if (err) *err = errno;
  return errno == ENOENT || errno == ENOTDIR;
}

}  // namespace

base::Result<std::string> read_text(const Folder& vault, const std::string& rel_path) {
  auto resolved = TRY(resolve_vault_path(vault, rel_path, PathMode::Existing));
  return read_resolved(resolved.target, rel_path);
}

base::Status write_text(const Folder& vault, const std::string& rel_path, const std::string& contents) {
  auto resolved = TRY(resolve_vault_path(vault, rel_path, PathMode::New));
  // A failure here returns the bare system text; only a failed write is prefixed with the path.
  TRY_VOID(create_folders(resolved.target.parent_path()));
  if (auto written = write_file_atomic(resolved.target, contents); !written)
    return base::fail(failed("Failed to write ", rel_path, written.error()));
  return {};
}

bool path_exists(const Folder& vault, const std::string& rel_path) {
  return resolve_vault_path(vault, rel_path, PathMode::Existing).has_value();
}

base::Result<std::vector<std::string>> list_dir(const Folder& vault, const std::string& rel_path) {
  auto resolved = TRY(resolve_vault_path(vault, rel_path, PathMode::New));
  // New mode lets a missing folder get this far, where it becomes an empty list. A plain file
  // passes this test and fails in opendir instead.
  if (entry_missing(resolved.target)) return std::vector<std::string>{};
  DIR* dir = ::opendir(resolved.target.c_str());
  if (!dir) return base::fail(errno_text(errno));
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !is_valid_utf8(name)) continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

base::Status delete_path(const Folder& vault, const std::string& rel_path) {
  auto resolved = TRY(resolve_vault_path(vault, rel_path, PathMode::New));
  if (resolved.is_vault_root) return base::fail(invalid_path_text(rel_path));
  std::error_code ec;
  // Removing a path that is already gone sets no error, so deleting twice succeeds.
  std::filesystem::remove_all(resolved.entry, ec);  // never follows links
  if (ec) return base::fail(ec.message());
  return {};
}

base::Status mkdir_p(const Folder& vault, const std::string& rel_path) {
  auto resolved = TRY(resolve_vault_path(vault, rel_path, PathMode::New));
  struct stat st {};
  // stat follows links, so a link to a folder is accepted, while a file of that name gives the
  // EEXIST text.
  if (::stat(resolved.target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return base::fail(errno_text(EEXIST));
  return create_folders(resolved.target);
}

std::vector<std::string> list_markdown_files(const Folder& vault) { return list_markdown_notes(vault, vault); }

std::vector<std::string> list_trash_files(const Folder& vault) {
  auto trash = resolve_vault_path(vault, ".trash", PathMode::Existing);
  if (!trash) return {};
  DIR* dir = ::opendir(trash->target.c_str());
  if (!dir) return {};
  std::vector<std::string> out;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !has_markdown_extension(name)) continue;
    struct stat st {};
    std::string full = trash->target.native() + "/" + std::string(name);
    // A folder named "old.md" is skipped here, while a link to a regular file is listed.
    if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out.push_back(".trash/" + slashes_forward(to_text_lossy(name)));
  }
  ::closedir(dir);
  return out;
}

std::vector<std::pair<std::string, std::string>> read_many_text(const Folder& vault,
                                                                const std::vector<std::string>& paths) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(paths.size());
  // The root is made canonical once for the whole batch instead of once per path.
  const std::string root = canonical_or_empty(vault.native());
  for (const std::string& rel : paths) {
    auto resolved = resolve_under_canonical_root(root, rel, PathMode::Existing);
    if (!resolved) continue;
    auto text = read_resolved(resolved->target, rel);
    // Paths that fail are left out without an error, so the result can be shorter than `paths` and
    // must be matched by path, not by index.
    if (text) out.emplace_back(rel, std::move(*text));
  }
  return out;
}

base::Status rename_path(const Folder& vault, const std::string& from, const std::string& to) {
  auto source = TRY(resolve_vault_path(vault, from, PathMode::New));
  if (source.is_vault_root) return base::fail(invalid_path_text(from));
  auto dest = TRY(resolve_vault_path(vault, to, PathMode::New));
  if (dest.is_vault_root) return base::fail(invalid_path_text(to));
  // Both paths are validated before this early success, so a bad `to` is refused even when `from`
  // is missing. It comes before the folders are created, so a move that does nothing leaves no
  // empty folders behind.
  if (entry_missing(source.entry)) return {};
  TRY_VOID(create_folders(dest.entry.parent_path()));
  if (std::rename(source.entry.c_str(), dest.entry.c_str()) != 0) {
    std::string out = "Failed to rename ";
    out.append(from).append(" to ").append(to).append(": ").append(errno_text(errno));
    return base::fail(out);
  }
  return {};
}

}  // namespace vault
