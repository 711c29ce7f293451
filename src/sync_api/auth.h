// The authentication key of an existing account's password, as a signed-in flow needs it to
// prove the current password: prelogin for the account's parameters, then the derivation.
#pragma once

#include <string_view>

#include "base/result.h"
#include "crypto/secure_buffer.h"
#include "sync_api/client.h"

namespace sync_api {

// The unpadded base64url authentication key (43 characters), or a user message.
base::Result<crypto::SecureBuffer> derive_auth_key(const SyncClient& client, std::string_view email,
                                                   std::string_view password);

}  // namespace sync_api
