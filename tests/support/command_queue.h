// The queue between the HTTP threads and the host's main thread, which runs every command
// request through the command table, one at a time, as the window's main loop does.
//
// Requests that carry a page and a sequence number run in that page's sequence order, whatever
// order they arrive in over the browser's parallel connections. A request that waits on a
// missing earlier number longer than the gap timeout goes ahead (its page has gone away); the
// timeout is long because a large request body may still be on its way on loopback.
// push() may be called from any thread; pop() from the one main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/command_table.h"

namespace test_host {

struct CommandRequest {
  std::string name;
  std::string args;  // JSON text
  app::Responder respond;
};

struct Sequence {
  std::string page;
  std::uint64_t seq;
};

class CommandQueue {
 public:
  using Clock = std::chrono::steady_clock;

  explicit CommandQueue(Clock::duration gap_timeout = std::chrono::seconds(10)) : gap_timeout_(gap_timeout) {}

  // Without a sequence the request runs in arrival order.
  void push(CommandRequest request, std::optional<Sequence> sequence = std::nullopt);

  // The next request to run; waits for one. nullopt once closed and drained.
  std::optional<CommandRequest> pop();

  void close();

 private:
  struct Waiting {
    CommandRequest request;
    Clock::time_point arrived;
  };
  struct Page {
    std::uint64_t next = 0;
    std::map<std::uint64_t, Waiting> waiting;
  };

  void release_in_order(Page& page);
  // Skips the gaps that have waited too long; returns when the next one would expire.
  std::optional<Clock::time_point> release_expired(Clock::time_point now);

  const Clock::duration gap_timeout_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<CommandRequest> ready_;
  std::map<std::string, Page> pages_;
  bool closed_ = false;
};

}  // namespace test_host
