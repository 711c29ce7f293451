// The account commands' view of the status object, the event and the engine's clock.
#include <atomic>

#include "sync/time.h"
#include "sync_app/account_support.h"
#include "sync_app/status.h"

namespace sync_app {
namespace {

std::atomic<std::uint64_t> g_fixed_export_time{0};

}  // namespace

base::ordered_json status_json() { return serialize_sync_status(sync_status_snapshot()); }

void emit_status() { emit_sync_status(); }

std::string export_timestamp_now() {
  std::uint64_t fixed = g_fixed_export_time.load();
  return sync_core::format_utc_timestamp(fixed ? fixed : sync_core::now_seconds());
}

namespace test_hooks {
void set_export_time(std::uint64_t seconds) { g_fixed_export_time.store(seconds); }
}  // namespace test_hooks

}  // namespace sync_app
