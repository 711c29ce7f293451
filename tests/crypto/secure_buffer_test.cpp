/*
 * Takes one SecureBuffer through growth, appending to itself, moving, resizing and cloning,
 * checking size and contents on the way, then compares buffers with secure_equal.
 */
#include "crypto/secure_buffer.h"

#include <gtest/gtest.h>

#include <string>

using crypto::SecureBuffer;

TEST(SecureBuffer, GrowsKeepsContentsAndMovesOut) {
  SecureBuffer b = SecureBuffer::from_text("abc");
  for (int i = 0; i < 100; ++i) b.append("0123456789");
  EXPECT_EQ(b.size(), 1003u);
  EXPECT_EQ(b.view().substr(0, 5), "abc01");
  // Growing may move the block that the argument points into, so append must still read the old
  // bytes: 1003 becomes 2006.
  b.append(b.bytes());  // appending its own contents
  EXPECT_EQ(b.size(), 2006u);
  EXPECT_EQ(b.view().substr(1003, 5), "abc01");
  EXPECT_EQ(std::string(b.c_str()).size(), 2006u);
  SecureBuffer moved = std::move(b);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(moved.size(), 2006u);
  moved.resize(2);
  EXPECT_EQ(moved.view(), "ab");
  // Growing again must give zeros, not the "c0" that stood there before the shrink.
  moved.resize(4);
  EXPECT_EQ(moved.view(), std::string("ab\0\0", 4));
  SecureBuffer copy = moved.clone();
  moved.clear();
  EXPECT_EQ(copy.view(), std::string("ab\0\0", 4));
  EXPECT_TRUE(crypto::secure_equal(copy.bytes(), copy.clone().bytes()));
  EXPECT_FALSE(crypto::secure_equal(copy.bytes(), SecureBuffer::from_text("ab").bytes()));
}
