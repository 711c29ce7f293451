// Copying a whole vault folder into another folder, for moving the vault.
//
// Nothing already in the target is replaced: the two trees are compared first, and any name
// the target holds with other bytes or as another kind of entry refuses the copy before
// anything is written. Files already there with equal bytes are skipped, so repeating a copy
// that stopped midway completes it. Links are copied as links (never followed); FIFOs,
// sockets and devices are left out. Each file is streamed into a temporary file in its
// target folder and renamed into place without replacing, keeping its permission bits and
// times. Nothing is flushed per file: the caller syncs the target's file system once.
// Thread-compatible; one copy per target at a time.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace vault {

// The "The new folder already holds another file at {path}" text (vault-relative, "/").
std::string clash_text(std::string_view rel_path);

// Copies the contents of `source` into `target` (created with its parents when missing).
// The error is the clash text or the system's description of the first failure, without a
// prefix; what was copied before a failure stays.
base::Status copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target);

// syncfs(2) on the file system holding `folder`; the error is the system's description.
base::Status sync_file_system(const std::filesystem::path& folder);

}  // namespace vault
