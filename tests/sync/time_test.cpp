/*
 * Checks the UTC timestamp formatter and the wall-clock reader. The formatter is compared first
 * with fixed strings, then with the output of a Python process that receives the same seconds as
 * arguments and prints one line for each, so the two lists are matched by position.
 */
#include "sync/time.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(FormatUtcTimestamp, FixedDates) {
  struct Case {
    std::uint64_t seconds;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {951782400, "2000-02-29T00:00:00.000Z"},
      {946684799, "1999-12-31T23:59:59.000Z"},
      {4107542400, "2100-03-01T00:00:00.000Z"},  // 2100 is no leap year
      {253402300799, "9999-12-31T23:59:59.000Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(sync_core::format_utc_timestamp(c.seconds), c.text) << c.seconds;
}

// Python's datetime is the independent calendar: every case is checked against its answer.
TEST(FormatUtcTimestamp, AgreesWithPythonDatetime) {
  std::vector<std::uint64_t> seconds = {1, 59, 3600, 86399, 86400, 68256000, 78796799, 951868799, 951868800,
                                        1078012800, 1709164800, 1735689599, 2147483647, 2147483648,
                                        4102444800, 13569465600, 253402300799};
  // Starts 0, 12345677, 98765416 and grows about sevenfold a step, so few values span the range.
  // The bound is the last second of year 9999, where Python's datetime ends.
  for (std::uint64_t s = 0; s < 253402300799ULL; s = s * 7 + 12345677) seconds.push_back(s);
  std::ostringstream list;
  for (auto s : seconds) list << s << ' ';
  std::string script =
      "import datetime,sys\n"
      "for s in sys.argv[1:]:\n"
      " d=datetime.datetime(1970,1,1,tzinfo=datetime.timezone.utc)+datetime.timedelta(seconds=int(s))\n"
      " print(d.strftime('%Y-%m-%dT%H:%M:%S')+'.000Z')\n";
  // The script uses only single quotes, so it can sit inside the shell's double quotes.
  std::string cmd = "/usr/bin/python3 -c \"" + script + "\" " + list.str();
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[64];
  std::size_t i = 0;
  while (std::fgets(line, sizeof line, p)) {
    std::string expected(line);
    if (!expected.empty() && expected.back() == '\n') expected.pop_back();
    ASSERT_LT(i, seconds.size());
    EXPECT_EQ(sync_core::format_utc_timestamp(seconds[i]), expected) << seconds[i];
    ++i;
  }
  // A failed script shows here as a nonzero status, and missing lines show in the count below.
  ASSERT_EQ(::pclose(p), 0);
  EXPECT_EQ(i, seconds.size());
}

TEST(NowSeconds, IsTheWallClock) {
  auto before = static_cast<std::uint64_t>(std::time(nullptr));
  auto now = sync_core::now_seconds();
  auto after = static_cast<std::uint64_t>(std::time(nullptr));
  // Bracketing allows for the second changing between two calls, where a test for equality would
  // fail.
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
