// The vault file commands the page uses: each addresses one file or folder by a
// vault-relative path under `vault` (the caller passes the current vault). Every path is
// confined with resolve_vault_path; errors are the user messages the page shows or logs.
// No state, no locks: concurrent writers of one file are last-writer-wins.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace vault {

using Folder = std::filesystem::path;

// The file's text. "Invalid path: {}" when refused or missing; "Failed to read {}: {}".
base::Result<std::string> read_text(const Folder& vault, const std::string& rel_path);

// Creates missing folders above the file, then replaces the file atomically with `contents`.
base::Status write_text(const Folder& vault, const std::string& rel_path, const std::string& contents);

// True when the path exists and lies inside the vault.
bool path_exists(const Folder& vault, const std::string& rel_path);

// The folder's entry names in listing order; a missing folder gives an empty list.
base::Result<std::vector<std::string>> list_dir(const Folder& vault, const std::string& rel_path);

// Deletes a folder with its contents, or a file (a link: only the link). A missing path is
// no error; the vault folder itself is refused.
base::Status delete_path(const Folder& vault, const std::string& rel_path);

// Creates the folder and its missing parents.
base::Status mkdir_p(const Folder& vault, const std::string& rel_path);

// Every note of the vault, in walk order.
std::vector<std::string> list_markdown_files(const Folder& vault);

// The note files directly inside `.trash`, as ".trash/{name}".
std::vector<std::string> list_trash_files(const Folder& vault);

// [path as given, text] for each path that resolves and reads as UTF-8, in order.
std::vector<std::pair<std::string, std::string>> read_many_text(const Folder& vault,
                                                                const std::vector<std::string>& paths);

// Moves `from` to `to` (creating the folders above `to`, replacing a file there). A missing
// `from` does nothing and succeeds.
base::Status rename_path(const Folder& vault, const std::string& from, const std::string& to);

}  // namespace vault
