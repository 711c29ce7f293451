// The store of text pieces behind write_text_parts: what a write is made of, what is kept, and
// what goes when the bound is reached.
#include "vault/text_pieces.h"

#include <gtest/gtest.h>

namespace vault_test {
namespace {

using Parts = std::vector<std::string>;

TEST(TextPieces, LiteralKeptAndReusedPartsJoinInOrder) {
  vault::TextPieces store(1000);
  Parts first{"head ", "LIST", " body"};
  ASSERT_EQ(store.compose(first, {"", "k1", ""}).value(), "head LIST body");
  EXPECT_TRUE(store.holds("k1"));
  EXPECT_EQ(store.bytes(), 4u);
  Parts again{"new head ", "", " new body"};
  EXPECT_EQ(store.compose(again, {"", "k1", ""}).value(), "new head LIST new body");
  // The same piece twice in one write, and a literal empty part.
  Parts twice{"", "-", "", ""};
  EXPECT_EQ(store.compose(twice, {"k1", "", "k1", ""}).value(), "LIST-LIST");
}

TEST(TextPieces, FailuresKeepNothing) {
  vault::TextPieces store(1000);
  Parts unknown{"a", "", "KEPT?"};
  auto r = store.compose(unknown, {"", "gone", "k2"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Unknown text piece: gone");
  EXPECT_FALSE(store.holds("k2"));
  Parts mismatch{"a", "b"};
  r = store.compose(mismatch, {"k3"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The parts and their keys do not match.");
  EXPECT_EQ(store.bytes(), 0u);
}

TEST(TextPieces, TheLeastRecentlyUsedGoesPastTheBound) {
  vault::TextPieces store(10);
  Parts a{"aaaa"}, b{"bbbb"};
  ASSERT_TRUE(store.compose(a, {"a"}));
  ASSERT_TRUE(store.compose(b, {"b"}));
  Parts use_a{""};
  ASSERT_TRUE(store.compose(use_a, {"a"}));  // a is now the more recent
  Parts c{"cccc"};
  ASSERT_TRUE(store.compose(c, {"c"}));
  EXPECT_TRUE(store.holds("a"));
  EXPECT_FALSE(store.holds("b"));
  EXPECT_TRUE(store.holds("c"));
  EXPECT_EQ(store.bytes(), 8u);
  // A new text under a kept key replaces it; one larger than the whole bound is not kept.
  Parts a2{"AA"};
  ASSERT_EQ(store.compose(a2, {"a"}).value(), "AA");
  EXPECT_EQ(store.bytes(), 6u);
  Parts huge{std::string(11, 'h')};
  ASSERT_EQ(store.compose(huge, {"h"}).value(), std::string(11, 'h'));
  EXPECT_FALSE(store.holds("h"));
  EXPECT_EQ(store.bytes(), 6u);
}

}  // namespace
}  // namespace vault_test
