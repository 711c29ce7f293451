// The vault watcher: reports note files that change on disk, in batches.
//
// One inotify watch per folder of the vault that the note walk would enter (plus `.trash`,
// whose notes the trash listing reads); new folders are watched and scanned as they appear.
// A batch collects every path that changes within a fixed window opened by the first
// change, so a burst of changes to one file, or a move, arrives as one batch. The sink is
// called on the watcher's own thread and must not block on the main thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vault {

// Vault-relative paths with "/" separators, sorted by bytes, without duplicates; never empty.
using ChangeSink = std::function<void(std::vector<std::string> paths)>;

// True when the note walk or the trash listing would list this vault-relative path: its
// name ends in ".md" in any letter case, no folder on the way is named `attachments` or
// begins with "." (except the top-level `.trash`, whose notes directly inside count).
bool is_listed_note_path(std::string_view rel_path);

class VaultWatcher {
 public:
  virtual ~VaultWatcher() = default;  // stops the watcher and joins its thread
};

// Starts watching `vault`; the error is "Failed to create file watcher: ..." or
// "Failed to watch vault folder: ..." with the system's text.
base::Result<std::unique_ptr<VaultWatcher>> start_vault_watch(const std::filesystem::path& vault, ChangeSink sink,
                                                             std::chrono::milliseconds window = std::chrono::milliseconds(600));

// (Re)starts the process's one vault watcher on `vault`: the running one is stopped first;
// on failure the slot stays empty.
base::Status watch_vault(const std::filesystem::path& vault, ChangeSink sink);

// Stops the process's watcher, if any.
void stop_vault_watcher();

// Makes the watcher rescan the tree as after a lost event queue (for tests).
void request_rescan_for_test(VaultWatcher& watcher);

}  // namespace vault
