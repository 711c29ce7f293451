// Fans core events out to every connected event stream of the test host.
//
// publish() may be called from any thread and never waits on a stream: each stream has its own
// queue, drained by the HTTP thread that serves it. A stream that falls too far behind is
// closed (the page's EventSource then reconnects).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace test_host {

class EventStream {
 public:
  // The next server-sent-event frame, or a keep-alive comment after `idle`;
  // nullopt once the stream is closed.
  std::optional<std::string> next_frame(std::chrono::milliseconds idle);

 private:
  friend class EventHub;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> frames_;
  bool closed_ = false;
};

class EventHub {
 public:
  static constexpr std::size_t kMaxQueuedFrames = 4096;

  std::shared_ptr<EventStream> subscribe();
  void unsubscribe(const std::shared_ptr<EventStream>& stream);

  // Queues {"event": name, "payload": payload} for every stream.
  void publish(std::string_view name, const base::json& payload);

  std::size_t stream_count();

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<EventStream>> streams_;
};

// One frame of the stream: "data: {json}\n\n" (the JSON text never holds a line break).
std::string event_frame(std::string_view name, const base::json& payload);

}  // namespace test_host
