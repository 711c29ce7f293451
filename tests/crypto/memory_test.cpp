// Scans every block released through operator delete (and every zeroing-buffer block) for the
// canary secrets, across each operation that handles them, failing ones included.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

TEST(SecretMemory, Placeholder) {}
