// Log-in and log-out.
#include "sync_api/endpoints.h"
#include "sync_app/account_commands.h"
#include "sync_app/account_support.h"

namespace sync_app {

Body sync_log_in_blocking(std::string_view email, const SecureBuffer& password) {
  // Read once, so the account is saved with the same address it signed in to.
  const std::string address = account_server_url();
  auto client = TRY(sync_api::build_sync_client(address, std::nullopt));
  const std::string device_name = default_device_name();
  auto account = TRY(sign_in_with_password(client, email, password.view(), device_name));
  TRY_VOID(persist_session(std::move(account), address));
  return status_json();
}

Body sync_log_out_blocking() {
  sync_core::load_sync_session();
  // A recovery that is already unlocked stays pending, so logging out does not force the user to
  // request another code.
  return sign_out_locally(/*drop_pending_recovery=*/false);
}

}  // namespace sync_app
