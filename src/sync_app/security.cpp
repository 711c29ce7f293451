// Password change, new Recovery Key and reset: new wrappings of the vault key held in memory.
#include "crypto/wrap.h"
#include "sync_api/account_endpoints.h"
#include "sync_api/auth.h"
#include "sync_app/account_commands.h"
#include "sync_app/account_support.h"

namespace sync_app {
namespace {

// The reply is the bare key as a JSON string, not an object.
base::ordered_json recovery_key_reply(const crypto::RecoveryKeyMaterial& recovery) {
  return base::ordered_json(std::string(recovery.recovery_key.view()));
}

}  // namespace

Body sync_change_password_blocking(const SecureBuffer& current, const SecureBuffer& new_password, bool sign_out_others) {
  auto view = TRY(sync_core::signed_in_session());
  // Compared before anything is derived or sent, so equal passwords cost no request.
  if (crypto::secure_equal(current.bytes(), new_password.bytes()))
    return base::fail("Choose a password that's different from your current one.");
  const auto& c = view.config;
  // Wraps the same vault key under the new password and keeps the key version, so notes encrypted
  // with that key stay readable.
  auto protection = TRY(crypto::new_password_protection(c.email, new_password.view(), c.account_id, c.vault_id,
                                                        c.key_version, view.vmk.bytes()));
  // The server gets a key derived from the current password, not the password itself. An error up
  // to here leaves the old password in force, because only the next call asks for the change.
  auto auth_key = TRY(sync_api::derive_auth_key(view.client, c.email, current.view()));
  if (auto sent = sync_api::change_password(view.client, auth_key.view(), sign_out_others, protection); !sent)
    return base::fail(sync_api::api_error_message(sent.error()));
  return base::ordered_json(nullptr);
}

Body sync_new_recovery_key_blocking(const SecureBuffer& password) {
  auto view = TRY(sync_core::signed_in_session());
  const auto& c = view.config;
  auto recovery = TRY(crypto::make_recovery_key(c.account_id, c.vault_id, c.key_version, view.vmk.bytes()));
  auto auth_key = TRY(sync_api::derive_auth_key(view.client, c.email, password.view()));
  if (auto sent = sync_api::replace_recovery_key(view.client, auth_key.view(), recovery); !sent)
    return base::fail(sync_api::api_error_message(sent.error()));
  // Returned only once the server has accepted the new wrap; if a step before fails, the fresh key
  // is dropped without being shown.
  return recovery_key_reply(recovery);
}

Body sync_reset_start_blocking() {
  auto view = TRY(sync_core::signed_in_session());
  if (auto sent = sync_api::reset_start(view.client); !sent) return base::fail(sync_api::api_error_message(sent.error()));
  return base::ordered_json(nullptr);
}

Body sync_reset_blocking(const SecureBuffer& code, const SecureBuffer& new_password) {
  // The vault key comes from the signed-in session. That is why a reset works with just the code
  // and no old password or Recovery Key, and why it is refused when signed out.
  auto view = TRY(sync_core::signed_in_session());
  const auto& c = view.config;
  auto protection = TRY(crypto::new_password_protection(c.email, new_password.view(), c.account_id, c.vault_id,
                                                        c.key_version, view.vmk.bytes()));
  auto recovery = TRY(crypto::make_recovery_key(c.account_id, c.vault_id, c.key_version, view.vmk.bytes()));
  // Both wraps travel in one request, so the password and the Recovery Key are replaced together.
  // Whitespace around a pasted code is ignored.
  if (auto sent = sync_api::reset_account(view.client, sync_api::trim_unicode_whitespace(code.view()), protection, recovery);
      !sent)
    return base::fail(sync_api::api_error_message(sent.error()));
  return recovery_key_reply(recovery);
}

}  // namespace sync_app
