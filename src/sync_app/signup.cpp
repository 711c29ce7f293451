// Sign-up and e-mail verification: every key of a new account is made here, on the device.
#include "crypto/kdf.h"
#include "crypto/random.h"
#include "crypto/wrap.h"
#include "sync_api/account_endpoints.h"
#include "sync_api/endpoints.h"
#include "sync_app/account_commands.h"
#include "sync_app/account_support.h"

namespace sync_app {
namespace {

std::string api_message(const sync_api::ApiError& e) { return sync_api::api_error_message(e); }

// Called on the failure paths of sync_verify_email_blocking, which has already moved the sign-up
// out of the session. The session lock is free while that call talks to the server, so the slot
// can be filled again before this runs.
void put_back(sync_core::PendingSignup pending) {
  auto session = sync_core::lock_sync_session();
  // A newer sign-up that arrived meanwhile wins.
  if (!session->pending_signup) session->pending_signup = std::move(pending);
}

}  // namespace

// Keys are drawn and wrapped first, then the account is registered, and the session learns of the
// sign-up last. A failure at any earlier step returns without touching a sign-up that was already
// pending.
Body sync_sign_up_blocking(std::string_view email_text, const SecureBuffer& password) {
  sync_core::load_sync_session();
  {
    // The lock covers just this check; the scope ends before the key derivation and the request,
    // so other users of the session aren't held up by them.
    auto session = sync_core::lock_sync_session();
    if (session->config) return base::fail("You're already signed in. Log out first to use a different account.");
  }
  auto client = TRY(sync_api::build_sync_client(sync_api::default_server_url(), std::nullopt));
  std::string email = TRY(validate_email(email_text));
  TRY_VOID(crypto::check_password_strength(email, password.view()));

  const auto random_failed = [] { return base::fail(crypto::crypto_error_message({crypto::CryptoErrorKind::Random})); };
  auto vmk = crypto::random_secret(32);
  if (!vmk) return random_failed();
  auto account_id = crypto::random_id_hex();
  if (!account_id) return random_failed();
  auto vault_id = crypto::random_id_hex();
  if (!vault_id) return random_failed();
  // The same vmk, ids and version 1 go into both the password wrap and the recovery wrap, so
  // either one leads back to the same key. The literal 1 here has to agree with fields.key_version
  // below.
  auto protection = TRY(crypto::new_password_protection(email, password.view(), *account_id, *vault_id, 1, vmk->bytes()));
  auto recovery = TRY(crypto::make_recovery_key(*account_id, *vault_id, 1, vmk->bytes()));

  const std::string params_json = base::dump_json(crypto::kdf_params_to_json(protection.params));
  sync_api::RegisterFields fields;
  fields.account_id = *account_id;
  fields.vault_id = *vault_id;
  fields.email = email;
  fields.kdf_params_json = params_json;
  fields.auth_key = protection.auth_key.view();
  fields.key_version = 1;
  fields.pw_wrap = protection.pw_wrap;
  fields.rk_wrap = recovery.rk_wrap;
  fields.rk_proof = recovery.rk_proof.view();
  if (auto sent = sync_api::register_account(client, fields); !sent) return base::fail(api_message(sent.error()));

  {
    // This replaces an earlier pending sign-up. The secrets are moved, not copied, which is
    // possible because the request that used auth_key has returned. The closing false is the
    // verified flag: the code has yet to be confirmed.
    auto session = sync_core::lock_sync_session();
    session->pending_signup =
        sync_core::PendingSignup{email, *account_id, *vault_id, std::move(protection.auth_key), std::move(*vmk), false};
  }
  base::ordered_json reply = base::ordered_json::object();
  reply["email"] = email;
  reply["recoveryKey"] = std::string(recovery.recovery_key.view());  // the one copy outside: the reply itself
  return reply;
}

// Takes the pending sign-up out of the session, so a second call running at the same time finds
// none and can't use the same code or keys. In exchange, each early return before the account is
// assembled must hand it to put_back, or the vmk made at sign-up would be lost.
Body sync_verify_email_blocking(const SecureBuffer& code) {
  std::optional<sync_core::PendingSignup> pending;
  {
    auto session = sync_core::lock_sync_session();
    pending.swap(session->pending_signup);
  }
  if (!pending) return base::fail("Create an account first.");
  const std::string address = sync_api::default_server_url();
  // No TRY here: returning straight away would drop the sign-up that was just taken out.
  auto client = sync_api::build_sync_client(address, std::nullopt);
  if (!client) {
    put_back(std::move(*pending));
    return base::fail(client.error());
  }
  const std::string device_name = default_device_name();
  // Suppose the code is accepted but the log-in fails: the sign-up goes back with verified set,
  // and the next call skips this block and goes straight to the log-in, whatever code it was
  // given.
  if (!pending->verified) {
    auto verified = sync_api::verify_email_code(*client, pending->email, sync_api::trim_unicode_whitespace(code.view()));
    if (!verified) {
      std::string message = api_message(verified.error());
      put_back(std::move(*pending));
      return base::fail(std::move(message));
    }
    // The code is spent: a retry after a failed log-in must not send it again.
    pending->verified = true;
  }
  auto login = sync_api::login(*client, pending->email, pending->auth_key.view(), device_name);
  if (!login) {
    std::string message = api_message(login.error());
    put_back(std::move(*pending));
    return base::fail(std::move(message));
  }
  // Both ids were drawn on this device at sign-up, so the reply must carry the same pair. The
  // check comes before anything is persisted, and the vmk is not tied to an account it wasn't made
  // for.
  if (login->account_id != pending->account_id || login->vault_id != pending->vault_id) {
    put_back(std::move(*pending));
    return base::fail(
        "The sync server returned a different account than the one just created, so sign-in was stopped.");
  }
  // Moving the vmk out ends the chance to put the sign-up back. The reset then destroys what is
  // left of it, auth_key included, before the session is written.
  SignedInAccount account{pending->email, login->account_id, login->vault_id, std::move(login->device_token),
                          login->key_version, std::move(pending->vmk)};
  pending.reset();
  TRY_VOID(persist_session(std::move(account), address));
  return status_json();
}

// Needs no pending sign-up and leaves any that exists alone: the account comes from the e-mail and
// password through sign_in_with_password, once the server has accepted the code.
Body sync_verify_and_log_in_blocking(std::string_view email_text, const SecureBuffer& password, const SecureBuffer& code) {
  const std::string address = sync_api::default_server_url();
  auto client = TRY(sync_api::build_sync_client(address, std::nullopt));
  std::string email = TRY(validate_email(email_text));
  if (auto verified = sync_api::verify_email_code(client, email, sync_api::trim_unicode_whitespace(code.view()));
      !verified)
    return base::fail(api_message(verified.error()));
  const std::string device_name = default_device_name();
  auto account = TRY(sign_in_with_password(client, email, password.view(), device_name));
  TRY_VOID(persist_session(std::move(account), address));
  return status_json();
}

Body sync_resend_code_blocking(const std::optional<std::string>& email_arg) {
  std::optional<std::string> email;
  {
    // The address is copied under the lock so that the request below runs without it. A pending
    // sign-up takes precedence over email_arg, which is validated and used just when there is
    // none.
    auto session = sync_core::lock_sync_session();
    if (session->pending_signup) email = session->pending_signup->email;
  }
  if (!email) {
    if (!email_arg) return base::fail("Enter your email first.");
    email = TRY(validate_email(*email_arg));
  }
  auto client = TRY(sync_api::build_sync_client(sync_api::default_server_url(), std::nullopt));
  if (auto sent = sync_api::resend_code(client, *email); !sent) return base::fail(api_message(sent.error()));
  return base::ordered_json(nullptr);
}

// Drops the local sign-up along with its keys and sends nothing to the server. The lock's scope
// closes before the status calls because status_json takes the session lock again for its
// snapshot.
Body sync_cancel_signup_blocking() {
  {
    auto session = sync_core::lock_sync_session();
    session->pending_signup.reset();
  }
  emit_status();
  return status_json();
}

}  // namespace sync_app
