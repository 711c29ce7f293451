// Recovery with an e-mailed code and the Recovery Key.
#include "crypto/encoding.h"
#include "crypto/wrap.h"
#include "sync_api/account_endpoints.h"
#include "sync_api/endpoints.h"
#include "sync_app/account_commands.h"
#include "sync_app/account_support.h"

namespace sync_app {
namespace {

constexpr std::string_view kSignedIn = "You're signed in. Log out first to recover an account.";

// The refusal while secrets are held, else a client for the account's address.
base::Result<sync_api::SyncClient> recovery_client() {
  // The stored account has to be loaded before the secrets are checked, or a signed-in user could
  // pass as signed out.
  sync_core::load_sync_session();
  std::string address;
  {
    auto session = sync_core::lock_sync_session();
    // Only the secrets count: after an expired sign-in the configuration is still there, and the
    // recovery then goes to that account's server.
    if (session->secrets) return base::fail(std::string(kSignedIn));
    address = session->config ? session->config->server_url : sync_api::default_server_url();
  }
  return sync_api::build_sync_client(address, std::nullopt);
}

// Undoes the take in sync_recover_finish_blocking. A recovery unlocked in the meantime is newer
// and wins; the one passed in is then dropped.
void put_back(sync_core::PendingRecovery pending) {
  auto session = sync_core::lock_sync_session();
  if (!session->pending_recovery) session->pending_recovery = std::move(pending);
}

}  // namespace

Body sync_recover_start_blocking(std::string_view email_text) {
  auto client = TRY(recovery_client());
  std::string email = TRY(validate_email(email_text));
  if (auto sent = sync_api::recover_start(client, email); !sent) return base::fail(sync_api::api_error_message(sent.error()));
  return base::ordered_json(nullptr);
}

Body sync_recover_unlock_blocking(std::string_view email_text, const SecureBuffer& code, const SecureBuffer& recovery_key) {
  auto client = TRY(recovery_client());
  std::string email = TRY(validate_email(email_text));
  SecureBuffer secret = TRY(crypto::parse_recovery_key(recovery_key.view()));
  // The Recovery Key itself is not sent: the server gets a proof derived from it, and the wrap it
  // returns is opened here.
  SecureBuffer proof = crypto::base64url_encode_secret(crypto::recovery_key_proof(secret.bytes()).bytes());
  std::string_view trimmed_code = sync_api::trim_unicode_whitespace(code.view());
  auto unlock = sync_api::recover_unlock(client, email, trimmed_code, proof.view());
  if (!unlock) return base::fail(sync_api::api_error_message(unlock.error()));
  auto wrapped = crypto::base64url_decode(unlock->rk_wrap);
  if (!wrapped) return base::fail("The sync server sent damaged key data.");
  // Account id, vault id and key version are authenticated along with the wrap, so a wrap made for
  // other values does not open.
  auto aad = crypto::wrap_aad(unlock->account_id, unlock->vault_id, unlock->key_version);
  if (!aad) return base::fail(crypto::crypto_error_message(aad.error()));
  SecureBuffer kek = crypto::recovery_key_kek(secret.bytes());
  // The proof and the wrapping key are both derived by now, so the raw key is no longer needed.
  secret.clear();
  // Whatever keeps the wrap from opening (tag, length, version), this key does not open it.
  auto vmk = crypto::unwrap_key(kek.bytes(), *wrapped, *aad);
  if (!vmk) return base::fail("That Recovery Key doesn't unlock this account's notes.");
  // Locked only after the request and the unwrapping. An earlier pending recovery is replaced.
  // Code and proof are kept because the finish step sends them again together with the new
  // password.
  auto session = sync_core::lock_sync_session();
  session->pending_recovery = sync_core::PendingRecovery{
      email, unlock->account_id, unlock->vault_id, SecureBuffer::from_text(trimmed_code), std::move(proof),
      unlock->key_version, std::move(*vmk), false};
  return base::ordered_json(nullptr);
}

Body sync_recover_finish_blocking(const SecureBuffer& new_password) {
  sync_core::load_sync_session();
  std::optional<sync_core::PendingRecovery> pending;
  std::string address;
  {
    auto session = sync_core::lock_sync_session();
    // Taking the recovery out under the lock gives it to one finish call; a second call running at
    // the same time finds nothing and is told to start again.
    pending.swap(session->pending_recovery);
    address = session->config ? session->config->server_url : sync_api::default_server_url();
  }
  if (!pending) return base::fail("Start the recovery again.");
  // Failures up to and including the sign-in return through this, or the unlocked recovery would
  // be lost and the user would need a new code. It moves the recovery away, so the caller must
  // return at once.
  auto failed = [&](std::string message) -> Body {
    put_back(std::move(*pending));
    return base::fail(std::move(message));
  };
  auto client = sync_api::build_sync_client(address, std::nullopt);
  if (!client) return failed(client.error());
  const std::string device_name = default_device_name();
  // Skipped on a retry once the server has accepted the new password, for example when only the
  // sign-in below failed. The password given then must be the one already set.
  if (!pending->recovered) {
    auto protection = crypto::new_password_protection(pending->email, new_password.view(), pending->account_id,
                                                      pending->vault_id, pending->key_version, pending->vmk.bytes());
    if (!protection) return failed(protection.error());
    auto sent = sync_api::recover_account(*client, pending->email, pending->code.view(), pending->rk_proof.view(),
                                          *protection);
    if (!sent) return failed(sync_api::api_error_message(sent.error()));
    // The code is spent and the new password set: a retry only signs in with it.
    pending->recovered = true;
  }
  auto account = sign_in_with_password(*client, pending->email, new_password.view(), device_name);
  if (!account) return failed(account.error());
  // From here on a failure no longer puts the recovery back; the account is recovered and a normal
  // log-in works.
  pending.reset();
  TRY_VOID(persist_session(std::move(*account), address));
  return status_json();
}

Body sync_recover_cancel_blocking() {
  auto session = sync_core::lock_sync_session();
  session->pending_recovery.reset();
  return base::ordered_json(nullptr);
}

}  // namespace sync_app
