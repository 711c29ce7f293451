// Random bytes from the kernel (getrandom), with failures reported instead of aborting,
// and the random identifiers other subsystems use. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"

namespace crypto {

// Fills out from getrandom(2); false when the source fails.
[[nodiscard]] bool random_bytes(std::span<std::uint8_t> out);

// 16 random bytes as 32 lower-case hexadecimal characters (account and vault identifiers);
// fails with "no secure random source".
base::Result<std::string> random_id_hex();

// n random bytes as 2n lower-case hexadecimal characters; fails with "OS random source unavailable".
base::Result<std::string> random_hex(std::size_t n);

namespace test_hooks {
// Makes every following random_bytes call fail (true) or work again (false); tests only.
void set_random_failure(bool fail);
// Lets the next `successes` random_bytes calls work and makes every later one fail, until
// set_random_failure(false); tests only.
void set_random_failure_after(int successes);
// Replaces the kernel source with `fill` (nullptr: the kernel again); tests only.
void set_random_source(bool (*fill)(std::span<std::uint8_t>));
}  // namespace test_hooks

}  // namespace crypto
