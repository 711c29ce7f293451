/*
 * Fills buffers from the kernel's random source and turns such bytes into hex identifiers. Both
 * hex functions go through random_bytes(), so the process-wide test switches reach them too; the
 * failure switches are consulted before a replaced source.
 */
#include "crypto/random.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>

#include "crypto/encoding.h"

namespace crypto {
namespace {
std::atomic<bool> g_fail_random{false};
std::atomic<int> g_successes_left{-1};  // -1: no limit
std::atomic<bool (*)(std::span<std::uint8_t>)> g_source{nullptr};
}

bool random_bytes(std::span<std::uint8_t> out) {
  if (g_fail_random.load(std::memory_order_relaxed)) return false;
  if (int left = g_successes_left.load(std::memory_order_relaxed); left >= 0) {
    // With a limit of 2 the counter goes 2, 1, 0 and the third call fails. Threads racing for the
    // last success can push it below 0, which would read as "no limit", so it is put back to 0.
    if (left == 0 || g_successes_left.fetch_sub(1) <= 0) {
      g_successes_left.store(0);
      return false;
    }
  }
  if (auto fill = g_source.load()) return fill(out);
  std::size_t done = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
  // continues from `done`.
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

base::Result<std::string> random_id_hex() {
  std::uint8_t bytes[16];
  if (!random_bytes(bytes)) return base::fail("no secure random source");
  return hex_lower(bytes);
}

base::Result<std::string> random_hex(std::size_t n) {
  std::string bytes(n, '\0');
  if (!random_bytes(std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), n)))
    return base::fail("OS random source unavailable");
  return hex_lower(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), n));
}

namespace test_hooks {
void set_random_failure(bool fail) {
  g_successes_left.store(-1);
  g_fail_random.store(fail, std::memory_order_relaxed);
}
void set_random_source(bool (*fill)(std::span<std::uint8_t>)) { g_source.store(fill); }
void set_random_failure_after(int successes) {
  g_fail_random.store(false, std::memory_order_relaxed);
  g_successes_left.store(successes);
}
}  // namespace test_hooks

}  // namespace crypto
