/*
 * These commands let tests watch the command path from inside the host: echoing, failing, emitting
 * an event, and logging the thread and overlap of each call. Host start-up hands out the table
 * through test_commands and must call set_main_thread before the first logged command. Log entries
 * and opened addresses pile up in globals for the life of the process, each list under its own
 * lock, and the reading commands return them without clearing.
 */
#include "test_commands.h"
#include "test_host_desktop.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "app/events.h"

namespace test_host {
namespace {

using app::ArgSpec;
using app::ArgType;
using app::Args;
using app::CommandResult;
using base::json;

std::atomic<std::thread::id> g_main_thread;

// The log is only touched by plain commands, but the lock keeps a misrouted call harmless.
std::mutex g_log_mutex;
std::vector<std::string> g_log;
// Guarded by g_log_mutex and sticky: one append on another thread turns it false for the rest of
// the run.
bool g_all_on_main = true;
std::atomic<int> g_running{0};
std::atomic<int> g_max_running{0};

// Counts how many logged commands run at once: more than one means they overlapped.
struct RunningMark {
  RunningMark() {
    int now = g_running.fetch_add(1) + 1;
    int seen = g_max_running.load();
    // Raises the maximum without a lock. A failed exchange reloads seen, so with now = 2 the loop
    // stores 2 over 1, but stops if another thread has already stored 3.
    while (now > seen && !g_max_running.compare_exchange_weak(seen, now)) {}
  }
  ~RunningMark() { g_running.fetch_sub(1); }
};

CommandResult echo(Args& a) { return json(a.text(0)); }

CommandResult emit(Args& a) {
  // With exceptions off, bad text yields a discarded value, which becomes an ordinary command
  // failure instead of a throw.
  json payload = json::parse(a.text(1), nullptr, /*allow_exceptions=*/false);
  if (payload.is_discarded()) return std::unexpected(std::string("test_emit: payload is not JSON text"));
  app::emit_event(a.text(0), payload);
  return json(nullptr);
}

CommandResult fail(Args&) { return std::unexpected(std::string("test failure text")); }

CommandResult log_append(Args& a) {
  // Made before the pause and before the lock. Behind the lock, overlapping calls would take turns
  // and the maximum could never pass one.
  RunningMark mark;
  // A short pause widens the window in which overlapping calls would be caught.
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  std::lock_guard lock(g_log_mutex);
  g_log.push_back(a.text(0));
  if (std::this_thread::get_id() != g_main_thread.load()) g_all_on_main = false;
  return json(nullptr);
}

CommandResult log(Args&) {
  std::lock_guard lock(g_log_mutex);
  return json{{"entries", g_log}, {"allOnMainThread", g_all_on_main}, {"maxConcurrent", g_max_running.load()}};
}

std::mutex g_opened_mutex;
std::vector<std::string> g_opened;

CommandResult opened_addresses(Args&) {
  std::lock_guard lock(g_opened_mutex);
  return json(g_opened);
}

constexpr ArgSpec kValue[] = {{"value", ArgType::Text}};
constexpr ArgSpec kEmit[] = {{"name", ArgType::Text}, {"payload", ArgType::Text}};

const app::Command kCommands[] = {
    {"test_echo", kValue, app::Runs::Plain, echo},
    {"test_emit", kEmit, app::Runs::Plain, emit},
    {"test_fail", {}, app::Runs::Plain, fail},
    {"test_log_append", kValue, app::Runs::Plain, log_append},
    {"test_log", {}, app::Runs::Plain, log},
    {"test_opened_addresses", {}, app::Runs::Plain, opened_addresses},
    {"test_hotkeys_in_force", {}, app::Runs::Plain, hotkeys_in_force},
};

}  // namespace

std::span<const app::Command> test_commands() { return kCommands; }

void set_main_thread(std::thread::id id) { g_main_thread.store(id); }

// Takes its own lock because the opener calls it, not a command in the table above.
void record_opened_address(std::string_view uri) {
  std::lock_guard lock(g_opened_mutex);
  g_opened.emplace_back(uri);
}

}  // namespace test_host
