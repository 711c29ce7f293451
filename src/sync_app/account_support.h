// What the account commands share: the e-mail check, the device name, signing in with a
// password, persisting a signed-in account, signing out, and the hooks the application
// installs (the one-shot sync run and the system opener).
//
// Everything here runs on blocking-pool threads. The sync session lock is taken only for
// short sections, never across a request, a key derivation or a file write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "crypto/secure_buffer.h"
#include "sync/session.h"
#include "sync_api/client.h"

namespace sync_app {

// Starts one sync run on a thread of its own and returns at once (installed by the app).
using RunStarter = std::function<void()>;
// Opens a web address or a file:// folder address with the system's opener.
using Opener = std::function<base::Status(std::string_view uri)>;

void set_run_starter(RunStarter starter);
void set_opener(Opener opener);
// The installed opener, or the failure "no opener" when none is installed.
base::Status open_with_system(std::string_view uri);

// Trimmed and lower-cased address, or "Please enter a valid email address.".
base::Result<std::string> validate_email(std::string_view address);

// The device name from its sources: COMPUTERNAME, HOSTNAME, the hostname file, the
// system's host name, each tried only when the one before is unset (or unreadable).
std::string default_device_name();
// Trimmed, control characters dropped, the first 60 code points; "This device" when empty.
std::string clean_device_name(std::string_view raw);

namespace test_hooks {
// Reads the hostname file from `path` instead of /etc/hostname (empty: back to it).
void set_hostname_file(std::filesystem::path path);
// Exports are stamped with this second since the epoch (0: the clock again).
void set_export_time(std::uint64_t seconds);
}  // namespace test_hooks

// The result of a sign-in; the vault key and the token are wiped when it is dropped.
struct SignedInAccount {
  std::string email;
  std::string account_id;
  std::string vault_id;
  crypto::SecureBuffer device_token;
  std::uint32_t key_version = 0;
  crypto::SecureBuffer vmk;
};

// Prelogin, derivation, login and opening of the password wrap; one user message on failure.
base::Result<SignedInAccount> sign_in_with_password(const sync_api::SyncClient& client, std::string_view email,
                                                    std::string_view password, std::string_view device_name);

// Writes the configuration and the credential entry, fills the session, emits
// `sync-status` and starts the one-shot run.
base::Status persist_session(SignedInAccount account, std::string_view server_url);

// Revokes the device (with a client), removes the credential entries of the session's account
// and of the file's account, the file, and the synced vault's sync state. Never fails; the
// text of a credential entry that could not be removed is returned.
std::optional<std::string> sign_out(const sync_api::SyncClient* client, const std::filesystem::path& config_path,
                                    const std::optional<std::string>& synced_vault,
                                    const std::optional<std::string>& session_account_id);

// Log-out and the end of a deleted account: takes the configuration and secrets out of the
// session, signs out, records a keychain failure, emits `sync-status`; the status reply.
base::ordered_json sign_out_locally(bool drop_pending_recovery);

// The sentence a sign-out leaves as the last error when saved secrets stayed in the keychain.
std::string keychain_removal_failed(std::string_view text);

// The sync status object as JSON, and the `sync-status` event.
base::ordered_json status_json();
void emit_status();
// The current UTC time as the sync engine writes it ("2026-12-14T18:05:09.000Z").
std::string export_timestamp_now();

// The stored configuration's address when there is one, else the default address.
std::string account_server_url();

// A client with the device token, or "Sign in to see your account.".
base::Result<sync_api::SyncClient> signed_in_client();

// `<folder>/.tovalmere/sync.json`.
std::filesystem::path vault_sync_state_path(const std::filesystem::path& folder);

}  // namespace sync_app
