// Core events pushed to the page ("vault-files-changed", "sync-status").
//
// The window and the test host each install one sink at start-up; emit_event may be called
// from any thread and never waits on the main thread (the sink queues the delivery).
#pragma once

#include <functional>
#include <string_view>

#include "base/json.h"

namespace app {

using EventSink = std::function<void(std::string_view name, const base::json& payload)>;

// Replaces the sink; events emitted while none is set are dropped.
void set_event_sink(EventSink sink);

void emit_event(std::string_view name, const base::json& payload);

}  // namespace app
