#include <gtest/gtest.h>
TEST(Keyring, Placeholder) {}
