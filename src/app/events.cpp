#include "app/events.h"

#include <memory>
#include <mutex>

namespace app {
namespace {

std::mutex g_sink_mutex;
std::shared_ptr<const EventSink> g_sink;

}  // namespace

void set_event_sink(EventSink sink) {
  auto next = sink ? std::make_shared<const EventSink>(std::move(sink)) : nullptr;
  std::lock_guard lock(g_sink_mutex);
  g_sink = std::move(next);
}

void emit_event(std::string_view name, const base::json& payload) {
  std::shared_ptr<const EventSink> sink;
  {
    std::lock_guard lock(g_sink_mutex);
    sink = g_sink;
  }
  // Called outside the lock so a sink may itself replace the sink or emit.
  if (sink) (*sink)(name, payload);
}

}  // namespace app
