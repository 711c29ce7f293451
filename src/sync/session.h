// The sync session: one process-wide record behind one mutex, holding the loaded account
// configuration, the secrets from the credential store, a sign-up or recovery in progress and
// the bookkeeping of sync runs.
//
// Hold the lock only for short sections: never across a request, a key derivation or a file
// walk. Lock order: the session lock before the current-vault lock, never the other way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "crypto/secure_buffer.h"
#include "sync/account_config.h"
#include "sync_api/client.h"

namespace sync_core {

struct SessionSecrets {
  crypto::SecureBuffer device_token;
  crypto::SecureBuffer vmk;  // 32 bytes
};

// A sign-up waiting for its e-mail code; in memory only.
struct PendingSignup {
  std::string email;
  std::string account_id;
  std::string vault_id;
  crypto::SecureBuffer auth_key;
  crypto::SecureBuffer vmk;
  bool verified = false;  // the code was accepted: a retry only logs in, never re-sends it
};

// A recovery between unlocking with the Recovery Key and choosing the new password.
struct PendingRecovery {
  std::string email;
  std::string account_id;
  std::string vault_id;
  crypto::SecureBuffer code;
  crypto::SecureBuffer rk_proof;
  std::uint32_t key_version = 0;
  crypto::SecureBuffer vmk;
  bool recovered = false;  // the service took the new password: a retry only signs in
};

// The summary of the last successful sync run.
struct SyncReport {
  std::uint32_t pulled = 0;
  std::uint32_t pushed = 0;
  std::uint32_t deleted_local = 0;
  std::uint32_t deleted_remote = 0;
  std::uint32_t conflicts = 0;
  std::uint64_t skipped = 0;
  std::vector<std::string> errors;  // at most five
};

struct SyncSession {
  std::optional<AccountConfig> config;
  std::optional<SessionSecrets> secrets;
  std::optional<PendingSignup> pending_signup;
  std::optional<PendingRecovery> pending_recovery;
  std::optional<std::string> last_error;
  std::optional<SyncReport> last_report;
  std::optional<std::int64_t> last_sync_at;  // Unix seconds
  std::int64_t next_auto_run = 0;            // Unix seconds; 0: due at the next check
  bool syncing = false;
  bool loaded = false;
  bool secrets_persisted = false;

  bool signed_in() const { return config && secrets; }
  bool needs_login() const { return config && !secrets; }
};

// Exclusive access to the session until it goes out of scope.
class SessionLock {
 public:
  SyncSession& operator*() { return *session_; }
  SyncSession* operator->() { return session_; }

 private:
  friend SessionLock lock_sync_session();
  SessionLock(std::mutex& m, SyncSession& s) : lock_(m), session_(&s) {}
  std::unique_lock<std::mutex> lock_;
  SyncSession* session_;
};

SessionLock lock_sync_session();

// The application-data folder's `sync_account.json`.
std::filesystem::path sync_account_path();

// Fills the session from the file and the credential store, the first time it runs in a
// process; a damaged or unreadable file becomes the last error.
void load_sync_session();

// What a signed-in account command needs: a client for the stored address carrying the
// device token, the configuration and a copy of the vault master key.
struct SignedInSnapshot {
  sync_api::SyncClient client;
  AccountConfig config;
  crypto::SecureBuffer vmk;
};

// The snapshot, or "Sign in first." (or the address check's message).
base::Result<SignedInSnapshot> signed_in_session();

// Empties the session as at process start (tests only).
void reset_sync_session_for_test();

}  // namespace sync_core
