// Bodies of the page commands sync_now, sync_status and sync_set_auto; each runs on the
// blocking pool and replies the sync status object.
#pragma once

#include "base/json.h"
#include "base/result.h"

namespace sync_app {

// Runs one sync; a refusal becomes the last error. Never fails.
base::ordered_json sync_now_blocking();

// The status object. Never fails.
base::ordered_json sync_status_blocking();

// Turns automatic sync on or off and makes the next automatic run due; fails only with the
// account file writer's message.
base::Result<base::ordered_json> sync_set_auto_blocking(bool enabled);

}  // namespace sync_app
