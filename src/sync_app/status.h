// The sync status object the sync commands and the account commands reply, and the
// `sync-status` page event that tells the page to ask for it again.
//
// Thread-safe: the snapshot takes the session lock (after reading the current vault, so the
// lock order stays session first, then current vault); the event goes through the one sink
// the application installs at start-up.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"
#include "sync/session.h"

namespace sync_app {

struct SyncStatus {
  bool signed_in = false;
  bool needs_login = false;
  std::optional<std::string> email;
  std::optional<std::string> pending_verification;
  bool vault_matches = true;
  std::optional<std::string> synced_vault;
  bool auto_sync = false;
  bool syncing = false;
  std::optional<std::int64_t> last_sync_at;
  std::optional<std::string> last_error;
  std::optional<sync_core::SyncReport> last_report;
  bool secrets_persisted = false;
  std::string server_url;
};

// Loads the session if it never was, then reads it under its lock.
SyncStatus sync_status_snapshot();

// The compact object, keys in the fixed order (signedIn ... serverUrl).
base::ordered_json serialize_sync_status(const SyncStatus& status);

// Where `sync-status` goes: installed once by the window and by the test host.
using SyncStatusSink = std::function<void()>;
void set_sync_status_sink(SyncStatusSink sink);

// Emits `sync-status` (payload null); dropped while no sink is installed. Any thread.
void emit_sync_status();

}  // namespace sync_app
