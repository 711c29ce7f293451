/*
 * Gathers the sync state into one plain value, turns that value into the JSON the page reads, and
 * signals the page when it should ask again. The snapshot copies its session fields under one hold
 * of the session lock, so they agree with each other, and the JSON is built afterwards from the
 * copy without a lock. The signal carries no data and uses a mutex of its own, apart from the
 * session's.
 */
#include "sync_app/status.h"

#include <mutex>

#include "sync_api/client.h"
#include "vault/registry.h"
#include "vault/text.h"

namespace sync_app {
namespace {

std::mutex g_sink_mutex;
SyncStatusSink g_sink;

template <typename T>
base::ordered_json or_null(const std::optional<T>& v) {
  return v ? base::ordered_json(*v) : base::ordered_json(nullptr);
}

}  // namespace

SyncStatus sync_status_snapshot() {
  sync_core::load_sync_session();
  const std::filesystem::path current = vault::current_vault_path();
  auto session = sync_core::lock_sync_session();
  SyncStatus s;
  s.signed_in = session->signed_in();
  s.needs_login = session->needs_login();
  if (session->pending_signup) s.pending_verification = session->pending_signup->email;
  if (session->config) {
    s.email = session->config->email;
    s.vault_matches = vault::same_vault_path(session->config->synced_vault, current);
    s.synced_vault = session->config->synced_vault;
    s.auto_sync = session->config->auto_sync;
    s.server_url = session->config->server_url;
  } else {
    // Without a config the address of a pending sign-up stands in, so email can be set while
    // signed_in is false. The vault fields keep their defaults, which means vault_matches reads
    // true when there is no synced vault to compare.
    s.email = s.pending_verification;
    s.server_url = sync_api::default_server_url();
  }
  s.syncing = session->syncing;
  s.last_sync_at = session->last_sync_at;
  s.last_error = session->last_error;
  s.last_report = session->last_report;
  s.secrets_persisted = session->secrets_persisted;
  return s;
}

// Absent values are written as null, not left out, so the set of keys is the same in each reply;
// ordered_json keeps them in the order of assignment.
base::ordered_json serialize_sync_status(const SyncStatus& s) {
  base::ordered_json j = base::ordered_json::object();
  j["signedIn"] = s.signed_in;
  j["needsLogin"] = s.needs_login;
  j["email"] = or_null(s.email);
  j["pendingVerification"] = or_null(s.pending_verification);
  j["vaultMatches"] = s.vault_matches;
  j["syncedVault"] = or_null(s.synced_vault);
  j["autoSync"] = s.auto_sync;
  j["syncing"] = s.syncing;
  j["lastSyncAt"] = or_null(s.last_sync_at);
  j["lastError"] = or_null(s.last_error);
  if (s.last_report) {
    const auto& r = *s.last_report;
    base::ordered_json report = base::ordered_json::object();
    report["pulled"] = r.pulled;
    report["pushed"] = r.pushed;
    report["deletedLocal"] = r.deleted_local;
    report["deletedRemote"] = r.deleted_remote;
    report["conflicts"] = r.conflicts;
    report["skipped"] = r.skipped;
    report["errors"] = r.errors;
    j["lastReport"] = std::move(report);
  } else {
    j["lastReport"] = nullptr;
  }
  j["secretsPersisted"] = s.secrets_persisted;
  j["serverUrl"] = s.server_url;
  return j;
}

void set_sync_status_sink(SyncStatusSink sink) {
  std::lock_guard lock(g_sink_mutex);
  g_sink = std::move(sink);
}

void emit_sync_status() {
  SyncStatusSink sink;
  {
    // The sink is copied and then called with the mutex released, so it may itself install another
    // sink or emit again without deadlock. A sink replaced at this moment can therefore still
    // receive one last call.
    std::lock_guard lock(g_sink_mutex);
    sink = g_sink;
  }
  if (sink) sink();
}

}  // namespace sync_app
