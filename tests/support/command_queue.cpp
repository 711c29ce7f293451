/*
 * Arrivals go either straight to ready_ or into their page's waiting map, and pop serves only from
 * ready_. A page's requests move over once their number is next, or when pop finds that a gap has
 * lasted too long. Both helpers touch shared state and rely on the caller holding mutex_.
 */
#include "command_queue.h"

namespace test_host {

void CommandQueue::push(CommandRequest request, std::optional<Sequence> sequence) {
  {
    std::lock_guard lock(mutex_);
    if (!sequence) {
      ready_.push_back(std::move(request));
    } else {
      Page& page = pages_[sequence->page];
      if (sequence->seq < page.next) {
        // Its place was given up after a gap timeout (or it is a repeat): run it now.
        ready_.push_back(std::move(request));
      } else {
        page.waiting.insert_or_assign(sequence->seq, Waiting{std::move(request), Clock::now()});
        release_in_order(page);
      }
    }
  }
  changed_.notify_one();
}

// With next at 3 and 3, 4 and 6 waiting, this releases 3 and 4 and stops with next at 5.
void CommandQueue::release_in_order(Page& page) {
  while (!page.waiting.empty() && page.waiting.begin()->first == page.next) {
    ready_.push_back(std::move(page.waiting.begin()->second.request));
    page.waiting.erase(page.waiting.begin());
    ++page.next;
  }
}

std::optional<CommandQueue::Clock::time_point> CommandQueue::release_expired(Clock::time_point now) {
  std::optional<Clock::time_point> soonest;
  for (auto& [id, page] : pages_) {
    if (page.waiting.empty()) continue;
    // The oldest arrival of the page decides: every waiting one arrived after the gap opened.
    Clock::time_point oldest = Clock::time_point::max();
    for (const auto& [seq, w] : page.waiting) oldest = std::min(oldest, w.arrived);
    if (now - oldest >= gap_timeout_) {
      page.next = page.waiting.begin()->first;
      release_in_order(page);
      // Later numbers may still wait behind another gap, without a deadline noted here. That is
      // fine because a request was just made ready: pop returns without sleeping, and its next
      // call works the deadline out afresh.
      continue;
    }
    if (!soonest || oldest + gap_timeout_ < *soonest) soonest = oldest + gap_timeout_;
  }
  return soonest;
}

std::optional<CommandRequest> CommandQueue::pop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    auto deadline = release_expired(Clock::now());
    if (!ready_.empty()) {
      CommandRequest next = std::move(ready_.front());
      ready_.pop_front();
      return next;
    }
    if (closed_) return std::nullopt;
    if (deadline) changed_.wait_until(lock, *deadline);
    else changed_.wait(lock);
  }
}

void CommandQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

}  // namespace test_host
