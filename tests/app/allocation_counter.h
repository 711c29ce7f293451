// Counts the program's allocations through operator new, so a test can show that a hot path
// allocates nothing. Link allocation_counter.cpp into the test binary.
#pragma once

namespace test {

long allocation_count();

}  // namespace test
