/*
 * Publishes events to browser streams as server-sent event frames. The hub keeps the list of
 * streams, and each stream has its own lock and queue, which publish fills and next_frame empties.
 * Closing a stream wakes its reader, which then gets nullopt.
 */
#include "event_hub.h"

#include <algorithm>

namespace test_host {

std::string event_frame(std::string_view name, const base::json& payload) {
  base::json message = {{"event", name}, {"payload", payload}};
  return "data: " + base::dump_json(message) + "\n\n";
}

std::optional<std::string> EventStream::next_frame(std::chrono::milliseconds idle) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, idle, [this] { return closed_ || !frames_.empty(); });
  if (closed_) return std::nullopt;
  // A line starting with a colon is a comment in this format, so clients ignore it.
  if (frames_.empty()) return std::string(": keep-alive\n\n");
  std::string frame = std::move(frames_.front());
  frames_.pop_front();
  return frame;
}

std::shared_ptr<EventStream> EventHub::subscribe() {
  auto stream = std::make_shared<EventStream>();
  std::lock_guard lock(mutex_);
  streams_.push_back(stream);
  return stream;
}

void EventHub::unsubscribe(const std::shared_ptr<EventStream>& stream) {
  {
    // This lock is released before the hub's is taken: publish holds the hub's while taking a
    // stream's, and nesting them the other way round could deadlock.
    std::lock_guard lock(stream->mutex_);
    stream->closed_ = true;
  }
  stream->changed_.notify_all();
  std::lock_guard lock(mutex_);
  std::erase(streams_, stream);
}

void EventHub::publish(std::string_view name, const base::json& payload) {
  const std::string frame = event_frame(name, payload);
  std::lock_guard lock(mutex_);
  for (const auto& stream : streams_) {
    {
      std::lock_guard stream_lock(stream->mutex_);
      if (stream->closed_) continue;
      // A reader this far behind is cut off, which bounds the memory.
      if (stream->frames_.size() >= kMaxQueuedFrames) {
        stream->closed_ = true;
        stream->frames_.clear();
      } else {
        stream->frames_.push_back(frame);
      }
    }
    stream->changed_.notify_all();
  }
}

std::size_t EventHub::stream_count() {
  std::lock_guard lock(mutex_);
  return streams_.size();
}

}  // namespace test_host
