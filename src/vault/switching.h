// The vault-changing steps behind the page's vault commands: move the vault to another
// folder, open another vault, list and prune the recent vaults.
//
// Each runs on the caller's thread (the main thread for the page). A failure leaves the
// current vault, the registry and the watcher as they were; its error is the system's
// description or one of the texts below. On success the current vault is replaced and the
// process's watcher restarted on it with `sink` (its failure is ignored).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "vault/registry.h"
#include "vault/watcher.h"

namespace vault {

// Refuses a folder argument that is empty, relative or holds a NUL with
// "The vault folder must be an absolute path: {path}".
base::Status check_vault_folder_argument(std::string_view path);

// The canonical path of `path`; a part that does not exist yet is the nearest existing
// folder's canonical path joined with the rest.
std::string canonical_with_rest(const std::filesystem::path& path);

// Moves the vault: copies the current vault into `new_path` (nothing when both name the same
// folder; refused when one lies inside the other, or when the new folder holds other files
// under the vault's names), records it as active and makes it current. Returns `new_path`.
base::Result<std::string> set_vault_folder(std::string_view new_path, const ChangeSink& sink);

// Opens `path` as the vault (created empty when missing), records it as active, makes it
// current. Returns `path`.
base::Result<std::string> switch_vault(std::string_view path, const ChangeSink& sink);

// The registry's recent list as stored.
std::vector<VaultEntry> list_recent_vaults();

// Drops every recent entry whose path text is `path`, and rewrites the registry; `active`
// and the current vault stay.
base::Status remove_recent_vault(std::string_view path);

}  // namespace vault
