/*
 * Runs one sync at a time and records how it ended in the shared session. run_sync copies the
 * configuration, token and vault key under the session lock, sets the running mark, lets the
 * engine work unlocked, then locks again to store the result. The session may change meanwhile, so
 * it is compared with those copies before a rename and before the result is stored. The automatic
 * loop decides when a run is due. The session must be loaded beforehand, as run_sync does not load
 * it.
 */
#include "sync_app/run.h"

#include <exception>
#include <thread>

#include "crypto/secure_buffer.h"
#include "sync/session.h"
#include "sync/time.h"
#include "sync_app/status.h"
#include "vault/registry.h"

namespace sync_app {
namespace {

using sync_core::AccountConfig;
using sync_core::SyncSession;

// Seconds added to the finish time: a clean run ending at 1000 makes the next automatic run due at
// 1060, a failed one at 1300.
constexpr std::int64_t kCleanRunDelay = 60;
constexpr std::int64_t kFailedRunDelay = 300;

std::unexpected<RunFailure> refuse(std::string text) {
  return std::unexpected(RunFailure{RunFailureKind::Refusal, std::move(text)});
}

// Whether the session still holds what the run started with; a log-out, a new sign-in or a
// switch of the synced folder makes it another session.
bool owns(const SyncSession& s, const AccountConfig& config, const crypto::SecureBuffer& token) {
  // The token is compared as well because a log-out and new sign-in to the same account can leave
  // all three other values equal.
  return s.config && s.secrets && s.config->account_id == config.account_id &&
         s.config->vault_id == config.vault_id && s.config->synced_vault == config.synced_vault &&
         crypto::secure_equal(s.secrets->device_token.bytes(), token.bytes());
}

sync_core::SyncReport summary_of(const sync_core::RunReport& r) {
  sync_core::SyncReport out;
  out.pulled = r.pulled;
  out.pushed = r.pushed;
  out.deleted_local = r.deleted_local;
  out.deleted_remote = r.deleted_remote;
  out.conflicts = r.conflicts;
  out.skipped = r.notices.size();
  // Keeps the first five texts, so 8 errors leave 5.
  for (std::size_t i = 0; i < r.errors.size() && i < 5; ++i) out.errors.push_back(r.errors[i]);
  return out;
}

}  // namespace

std::string sync_error_message(const RunFailure& failure) {
  switch (failure.kind) {
    case RunFailureKind::NotSignedIn:
      return "Your sign-in expired or was revoked on another device. Please log in again.";
    case RunFailureKind::Network: return "Couldn't reach the sync service. Will try again shortly.";
    case RunFailureKind::StorageFull: return "Your cloud storage is full, so changes can't be uploaded.";
    case RunFailureKind::Refusal:
    case RunFailureKind::Other: break;
  }
  return failure.text;
}

std::expected<void, RunFailure> run_sync() {
  AccountConfig config;
  crypto::SecureBuffer token;
  crypto::SecureBuffer vault_key;
  std::filesystem::path folder;
  {
    // The checks and the running mark share one hold of the lock, so two threads can't both find
    // the mark clear and start. Refusals return before it is set and leave another run's mark
    // alone.
    auto session = sync_core::lock_sync_session();
    if (session->syncing) return refuse("A sync is already running.");
    if (!session->signed_in()) return refuse("Sign in to sync.");
    folder = vault::current_vault_path();
    if (!vault::same_vault_path(folder, session->config->synced_vault))
      return refuse("Sync is set up for a different vault.");
    config = *session->config;
    // The run needs its own copies, since a log-out may drop the session's secrets while it works.
    token = session->secrets->device_token.clone();
    vault_key = session->secrets->vmk.clone();
    session->syncing = true;
  }

  // The rename happens under the lock, so a log-out or a switch of folder can't slip in between
  // the check and the rename. False means the rename was not done.
  sync_core::CommitGate gate = [&](const std::function<void()>& rename) {
    auto session = sync_core::lock_sync_session();
    if (!owns(*session, config, token)) return false;
    rename();
    return true;
  };

  std::expected<sync_core::RunReport, RunFailure> outcome;
  // From here on every way out clears the running mark, an exception included.
  try {
    emit_sync_status();
    auto client = sync_api::build_sync_client(config.server_url, token.view());
    if (!client)
      outcome = std::unexpected(RunFailure{RunFailureKind::Other, client.error()});
    else
      outcome = sync_core::sync_vault(folder, *client, config, vault_key.bytes(), gate);
  } catch (const std::exception& e) {
    outcome = std::unexpected(RunFailure{RunFailureKind::Other, std::string("sync failed unexpectedly: ") + e.what()});
  } catch (...) {
    outcome = std::unexpected(RunFailure{RunFailureKind::Other, "sync failed unexpectedly"});
  }
  // The token copy has to stay, as the ownership check below still compares it.
  vault_key.clear();

  {
    auto session = sync_core::lock_sync_session();
    // Cleared even when the session now belongs to another sign-in; otherwise later runs would be
    // refused as already running. The result is stored only if the session is still the one that
    // started the run.
    session->syncing = false;
    if (owns(*session, config, token)) {
      auto now = static_cast<std::int64_t>(sync_core::now_seconds());
      if (!outcome) {
        // The configuration stays, so the account's server address is still known for the next
        // log-in or recovery.
        if (outcome.error().kind == RunFailureKind::NotSignedIn) session->secrets.reset();
        session->last_error = sync_error_message(outcome.error());
        session->next_auto_run = now + kFailedRunDelay;
      } else {
        const auto& report = *outcome;
        // A run that finished with single errors still counts as the last sync, but shows its
        // first error and waits the longer delay.
        session->last_sync_at = now;
        session->last_report = summary_of(report);
        if (report.errors.empty()) {
          session->last_error.reset();
          session->next_auto_run = now + kCleanRunDelay;
        } else {
          session->last_error = sync_error_message(RunFailure{RunFailureKind::Other, report.errors.front()});
          session->next_auto_run = now + kFailedRunDelay;
        }
      }
    }
  }
  try {
    emit_sync_status();
  } catch (...) {
    // The run is recorded; a failing listener must not end the calling thread.
  }
  if (!outcome) return std::unexpected(std::move(outcome).error());
  return {};
}

void run_sync_once() { (void)run_sync(); }

void auto_sync_loop(std::chrono::milliseconds interval) {
  for (;;) {
    std::this_thread::sleep_for(interval);
    sync_core::load_sync_session();
    {
      // The lock ends with this block because run_sync takes it again and repeats the sign-in,
      // running and vault checks.
      auto session = sync_core::lock_sync_session();
      if (!session->config || !session->config->auto_sync || !session->secrets || session->syncing) continue;
      if (!vault::same_vault_path(session->config->synced_vault, vault::current_vault_path())) continue;
      // A value of 0, as set when automatic sync is switched, is due at the next check.
      if (static_cast<std::int64_t>(sync_core::now_seconds()) < session->next_auto_run) continue;
    }
    (void)run_sync();
  }
}

}  // namespace sync_app
