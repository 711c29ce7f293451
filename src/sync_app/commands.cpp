/*
 * Runs or configures sync and answers with a fresh status snapshot, in which a refused sync shows
 * up as the last error.
 */
#include "sync_app/commands.h"

#include "sync/session.h"
#include "sync_app/run.h"
#include "sync_app/status.h"

namespace sync_app {

base::ordered_json sync_now_blocking() {
  sync_core::load_sync_session();
  auto ran = run_sync();
  // run_sync records its other failures itself; a refusal returns before that step, so it is
  // stored here.
  if (!ran && ran.error().kind == RunFailureKind::Refusal) {
    auto session = sync_core::lock_sync_session();
    session->last_error = ran.error().text;
  }
  return serialize_sync_status(sync_status_snapshot());
}

base::ordered_json sync_status_blocking() { return serialize_sync_status(sync_status_snapshot()); }

base::Result<base::ordered_json> sync_set_auto_blocking(bool enabled) {
  sync_core::load_sync_session();
  std::optional<sync_core::AccountConfig> config;
  {
    auto session = sync_core::lock_sync_session();
    session->next_auto_run = 0;
    if (session->config) {
      session->config->auto_sync = enabled;
      config = *session->config;
    }
  }
  // Written from a copy once the lock is released; without a configuration only the next run time
  // changes.
  if (config) TRY_VOID(sync_core::write_account_config(sync_core::sync_account_path(), *config));
  emit_sync_status();
  return serialize_sync_status(sync_status_snapshot());
}

}  // namespace sync_app
