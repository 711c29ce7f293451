// The account commands' blocking bodies: each runs on the blocking pool and gives the JSON
// reply or one user message. Typed secrets arrive in zeroing buffers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "crypto/secure_buffer.h"

namespace sync_app {

using Body = base::Result<base::ordered_json>;
using crypto::SecureBuffer;

// Sign-up and e-mail verification.
Body sync_sign_up_blocking(std::string_view email, const SecureBuffer& password);
Body sync_verify_email_blocking(const SecureBuffer& code);
Body sync_verify_and_log_in_blocking(std::string_view email, const SecureBuffer& password, const SecureBuffer& code);
Body sync_resend_code_blocking(const std::optional<std::string>& email);
Body sync_cancel_signup_blocking();

// Sign-in and sign-out.
Body sync_log_in_blocking(std::string_view email, const SecureBuffer& password);
Body sync_log_out_blocking();

// Password change, new Recovery Key, reset.
Body sync_change_password_blocking(const SecureBuffer& current, const SecureBuffer& new_password, bool sign_out_others);
Body sync_new_recovery_key_blocking(const SecureBuffer& password);
Body sync_reset_start_blocking();
Body sync_reset_blocking(const SecureBuffer& code, const SecureBuffer& new_password);

// Recovery with the Recovery Key.
Body sync_recover_start_blocking(std::string_view email);
Body sync_recover_unlock_blocking(std::string_view email, const SecureBuffer& code, const SecureBuffer& recovery_key);
Body sync_recover_finish_blocking(const SecureBuffer& new_password);
Body sync_recover_cancel_blocking();

// Account details, devices, export, deletion, legal pages.
Body sync_account_info_blocking();
Body sync_remove_device_blocking(std::string_view id);
Body sync_export_account_blocking();
Body sync_delete_account_blocking(const SecureBuffer& password);
Body open_legal_page_blocking(std::string_view which);

}  // namespace sync_app
