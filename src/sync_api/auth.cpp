/*
 * Chains a prelogin request, the reading of its key-derivation parameters and the derivation
 * itself, and flattens the error types of all three steps into one message string.
 */
#include "sync_api/auth.h"

#include "crypto/kdf.h"
#include "sync_api/endpoints.h"

namespace sync_api {

base::Result<crypto::SecureBuffer> derive_auth_key(const SyncClient& client, std::string_view email,
                                                   std::string_view password) {
  auto params_json = prelogin(client, email);
  if (!params_json) return base::fail(api_error_message(params_json.error()));
  auto params = crypto::kdf_params_from_json(*params_json);
  // Parameters that do not read are a bad reply of the service.
  if (!params) return base::fail(api_error_message(BadReplyError{params.error()}));
  // The password is used only here; the prelogin call was given just the email.
  auto key = crypto::auth_key_for_password(password, *params);
  if (!key) return base::fail(crypto::crypto_error_message(key.error()));
  return std::move(*key);
}

}  // namespace sync_api
