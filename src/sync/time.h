// Wall-clock seconds and the UTC timestamp text used in sync state, conflict copies, the
// trash and account replies. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace sync_core {

// Whole seconds since 1970-01-01T00:00:00Z, the fraction dropped; 0 before the epoch.
std::uint64_t now_seconds();

// "YYYY-MM-DDTHH:MM:SS.000Z" (proleptic Gregorian, UTC) of a second since the epoch.
std::string format_utc_timestamp(std::uint64_t seconds);

}  // namespace sync_core
