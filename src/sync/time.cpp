/*
 * Reads the system clock as whole seconds and turns such a count into fixed-width UTC text by
 * integer arithmetic alone, without the C library's calendar functions.
 */
#include "sync/time.h"

#include <chrono>
#include <cstdio>

namespace sync_core {

std::uint64_t now_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::string format_utc_timestamp(std::uint64_t seconds) {
  // Days to civil date (Hinnant's algorithm), in 64-bit so every u64 second has a date.
  std::int64_t days = static_cast<std::int64_t>(seconds / 86400);
  std::uint64_t rest = seconds % 86400;
  // 719468 moves day 0 from 1970-01-01 to 0000-03-01, so a leap day ends the counted year. Second
  // 0 gives era 4, yoe 369, doy 306 and mp 10: day 1, month 1, year 1969.
  std::int64_t z = days + 719468;
  std::int64_t era = z / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t year = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so 1969 becomes 1970 here.
  if (month <= 2) ++year;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02llu:%02llu:%02llu.000Z", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day),
                static_cast<unsigned long long>(rest / 3600), static_cast<unsigned long long>(rest / 60 % 60),
                static_cast<unsigned long long>(rest % 60));
  return buf;
}

}  // namespace sync_core
