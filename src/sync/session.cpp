/*
 * Keeps the one session record of the process and fills it on first need from the account file and
 * the credential store. The mutex is not recursive, so a function holding the session lock must
 * not call another that takes it.
 */
#include "sync/session.h"

#include "crypto/secrets.h"
#include "vault/registry.h"

namespace sync_core {
namespace {

std::mutex g_session_mutex;
SyncSession g_session;

}  // namespace

SessionLock lock_sync_session() { return SessionLock(g_session_mutex, g_session); }

std::filesystem::path sync_account_path() { return vault::app_data_dir() / "sync_account.json"; }

void load_sync_session() {
  auto session = lock_sync_session();
  if (session->loaded) return;
  session->loaded = true;  // a failed load is not retried in this process
  auto config = read_account_config(sync_account_path());
  if (!config) {
    session->last_error = config.error();
    return;
  }
  // The read succeeded but found no account, which is not an error.
  if (!*config) return;
  // Without stored secrets the configuration is still kept, and needs_login() becomes true.
  if (auto stored = crypto::load_stored_secrets((*config)->account_id)) {
    session->secrets = SessionSecrets{std::move(stored->device_token), std::move(stored->vmk)};
    session->secrets_persisted = true;
  }
  session->config = std::move(**config);
}

base::Result<SignedInSnapshot> signed_in_session() {
  // Takes and releases the lock itself, so it has to run before the lock below.
  load_sync_session();
  auto session = lock_sync_session();
  if (!session->signed_in()) return base::fail("Sign in first.");
  auto client = TRY(sync_api::build_sync_client(session->config->server_url, session->secrets->device_token.view()));
  return SignedInSnapshot{std::move(client), *session->config, session->secrets->vmk.clone()};
}

void reset_sync_session_for_test() {
  auto session = lock_sync_session();
  *session = SyncSession{};
}

}  // namespace sync_core
