// The account endpoints: resending codes, recovery, account security, details, export,
// deletion and device revocation. Bodies with keys are built into wiped buffers.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "crypto/wrap.h"
#include "sync_api/client.h"
#include "sync_api/endpoints.h"

namespace sync_api {

// Adds new_kdf_params, new_auth_key and new_pw_wrap.
JsonBody& new_password_body(JsonBody& body, const crypto::PasswordProtection& protection);
// Adds new_rk_wrap and new_rk_proof.
JsonBody& new_recovery_body(JsonBody& body, const crypto::RecoveryKeyMaterial& recovery);

std::expected<void, ApiError> resend_code(const SyncClient& client, std::string_view email);
std::expected<void, ApiError> recover_start(const SyncClient& client, std::string_view email);
std::expected<void, ApiError> recover_account(const SyncClient& client, std::string_view email, std::string_view code,
                                              std::string_view rk_proof,
                                              const crypto::PasswordProtection& protection);

std::expected<void, ApiError> change_password(const SyncClient& client, std::string_view auth_key,
                                              bool revoke_other_devices,
                                              const crypto::PasswordProtection& protection);
std::expected<void, ApiError> replace_recovery_key(const SyncClient& client, std::string_view auth_key,
                                                   const crypto::RecoveryKeyMaterial& recovery);
std::expected<void, ApiError> reset_start(const SyncClient& client);
std::expected<void, ApiError> reset_account(const SyncClient& client, std::string_view code,
                                            const crypto::PasswordProtection& protection,
                                            const crypto::RecoveryKeyMaterial& recovery);
std::expected<void, ApiError> delete_account(const SyncClient& client, std::string_view auth_key);

// GET /v1/account, read strictly and rewritten with exactly the keys the page gets:
// email, storage {used_bytes, cap_bytes}, devices [{id, name, created_at, last_seen_at, current}].
std::expected<base::ordered_json, ApiError> account_info(const SyncClient& client);

// GET /v1/account/export: the body as it came, once it parses as one JSON value.
std::expected<std::vector<std::uint8_t>, ApiError> export_account(const SyncClient& client);

// DELETE /v1/devices/current.
std::expected<void, ApiError> revoke_current_device(const SyncClient& client);

}  // namespace sync_api
