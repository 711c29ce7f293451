/*
 * Changes the vault in a fixed order: check the argument, create the folder, copy the contents
 * when the vault is being moved, then record the new folder and make it current. Each step returns
 * early on failure, so the new vault is recorded only after the earlier steps have succeeded.
 * Opening another vault shares this path but leaves out the copy.
 */
#include "vault/switching.h"

#include <sys/stat.h>

#include <algorithm>

#include "vault/copy_tree.h"
#include "vault/paths.h"

namespace vault {
namespace {

bool is_folder(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

base::Status create_folder(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::create_directories(p, ec);
  if (ec) return base::fail(ec.message());
  return {};
}

// Records `folder` as the active vault, then makes it current and restarts the watcher.
base::Status make_current(std::string_view folder, const ChangeSink& sink) {
  VaultsConfig config = read_vaults_config();
  config.active = std::string(folder);
  remember_vault(config, folder, true);
  // Written before the cell and the watcher change, so a failed write leaves both on the old
  // vault.
  TRY_VOID(write_vaults_config(config));
  std::filesystem::path path{std::string(folder)};
  set_current_vault(path);
  (void)watch_vault(path, sink);  // the page restarts it again after its reload
  return {};
}

}  // namespace

base::Status check_vault_folder_argument(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) {
    std::string out = "The vault folder must be an absolute path: ";
    out.append(path);
    return base::fail(out);
  }
  return {};
}

// Strips names from the end until the rest exists, then puts them back. For "/v/new/sub" with just
// "/v" present, rest grows from "sub" to "new/sub" and is joined to the canonical "/v". This lets
// two places be compared before one of them is created.
std::string canonical_with_rest(const std::filesystem::path& path) {
  std::filesystem::path existing = path.lexically_normal();
  std::filesystem::path rest;
  for (;;) {
    std::string canonical = canonical_or_empty(existing.native());
    if (!canonical.empty()) {
      if (rest.empty()) return canonical;
      return (std::filesystem::path(canonical) / rest).lexically_normal().native();
    }
    // A relative path can be stripped down to nothing, which has no canonical form; the normalised
    // input is returned then.
    if (!existing.has_relative_path()) return path.lexically_normal().native();
    std::filesystem::path name = existing.filename();
    rest = rest.empty() ? name : name / rest;
    existing = existing.parent_path();
  }
}

base::Result<std::string> set_vault_folder(std::string_view new_path, const ChangeSink& sink) {
  TRY_VOID(check_vault_folder_argument(new_path));
  const std::filesystem::path target{std::string(new_path)};
  const std::filesystem::path current = current_vault_path();
  // With no current folder to read, or a target that names the same one, the move only updates the
  // record.
  const bool copy = is_folder(current) && !same_vault_path(current, target) &&
                    canonical_with_rest(current) != canonical_with_rest(target);
  if (copy) {
    // Either way round the copy would read its own output or list every note twice.
    const std::string from = canonical_with_rest(current), to = canonical_with_rest(target);
    // Both refusals come before create_folder, so moving "/v" to "/v/new" leaves no stray folder
    // behind.
    if (is_inside(to, from)) return base::fail("The new folder is inside the current vault.");
    if (is_inside(from, to)) return base::fail("The current vault is inside the new folder.");
  }
  TRY_VOID(create_folder(target));
  if (copy) {
    TRY_VOID(copy_dir_recursive(current, target));
    // Must succeed before make_current, so a failed copy or sync leaves the old vault active.
    TRY_VOID(sync_file_system(target));
  }
  TRY_VOID(make_current(new_path, sink));
  return std::string(new_path);
}

base::Result<std::string> switch_vault(std::string_view path, const ChangeSink& sink) {
  TRY_VOID(check_vault_folder_argument(path));
  TRY_VOID(create_folder(std::filesystem::path{std::string(path)}));
  TRY_VOID(make_current(path, sink));
  return std::string(path);
}

std::vector<VaultEntry> list_recent_vaults() { return read_vaults_config().recent; }

base::Status remove_recent_vault(std::string_view path) {
  VaultsConfig config = read_vaults_config();
  // The file is rewritten even when nothing matched.
  std::erase_if(config.recent, [&](const VaultEntry& e) { return e.path == path; });
  return write_vaults_config(config);
}

}  // namespace vault
