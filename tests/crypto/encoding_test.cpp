/*
 * Pins down the exact text of unpadded base64url, unpadded base32 and lower-case hex by encoding
 * known bytes and decoding the results. The refusals matter as much as the round trips: a decoder
 * must reject text its encoder would not write, so that one byte string does not get two
 * spellings. Base64url has a plain and a secret-buffer decoder, and both are held to the same
 * vectors and refusals.
 */
#include "crypto/encoding.h"

#include <gtest/gtest.h>

#include "test_util.h"

using namespace crypto;
using crypto_test::bytes_of;

TEST(Base64Url, Rfc4648VectorsWithoutPadding) {
  struct Case { const char* plain; const char* text; } cases[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}};
  for (auto& c : cases) {
    std::string plain = c.plain;
    EXPECT_EQ(base64url_encode(bytes_of(plain)), c.text);
    auto back = base64url_decode(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(std::string(back->begin(), back->end()), plain);
    auto secret = base64url_decode_secret(c.text);
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->view(), plain);
  }
}

TEST(Base64Url, UrlAlphabetCharacters) {
  // The bytes fb ef be split into four 6-bit groups of 62, which is "-" here, and three ff bytes
  // into four groups of 63, which is "_".
  struct Case { std::vector<std::uint8_t> bytes; const char* text; } cases[] = {
      {{0xfb, 0xef, 0xbe}, "----"}, {{0xff, 0xff, 0xff}, "____"}, {{0xfb, 0xff}, "-_8"}, {{0x3e, 0x3f}, "Pj8"}, {{0xf8}, "-A"}};
  for (auto& c : cases) {
    EXPECT_EQ(base64url_encode(c.bytes), c.text);
    EXPECT_EQ(base64url_decode(c.text), c.bytes) << c.text;
  }
}

TEST(Base64Url, RefusesWhatNoUnpaddedTextIs) {
  // "Zg" and "Zh" both carry the byte 'f', but "Zh" leaves a 1 in the four unused bits. Five
  // characters fail because the fifth brings only 6 bits, less than a byte.
  const char* refused[] = {
      "Zg==", "Zg=", "Zm9vYg==",  // padding
      "Zm 9v", "Zm9v\n", " Zm9v", "Zm9v\t",  // blanks
      "+/8", "Pj+", "Pj/",  // the standard alphabet
      "Zh", "Zm9", "-B",  // unused trailing bits set ("Zm8" and "-A" are the clean forms)
      "Zm9vY", "A",  // a length no byte string encodes to
      "Zm9v\xc3\xa9", "Zm.v"};
  for (const char* text : refused) {
    EXPECT_FALSE(base64url_decode(text)) << text;
    EXPECT_FALSE(base64url_decode_secret(text)) << text;
  }
}

TEST(Base32, Rfc4648VectorsWithoutPadding) {
  struct Case { const char* plain; const char* text; } cases[] = {
      {"", ""}, {"f", "MY"}, {"fo", "MZXQ"}, {"foo", "MZXW6"}, {"foob", "MZXW6YQ"}, {"fooba", "MZXW6YTB"}, {"foobar", "MZXW6YTBOI"}};
  for (auto& c : cases) {
    std::string plain = c.plain;
    EXPECT_EQ(base32_encode(bytes_of(plain)), c.text);
    auto back = base32_decode(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(std::string(back->begin(), back->end()), plain);
  }
}

TEST(Base32, RefusesPaddingForeignCharactersBadLengthsAndDirtyBits) {
  // 0, 1, 8 and 9 are not in the alphabet. "MZ" leaves a bit set after its one byte, where "MY"
  // leaves none. Lengths of 1, 3 or 6 beyond a multiple of 8 fit no whole number of bytes.
  const char* refused[] = {"MY======", "MZXW6===", "my", "M0", "M1", "M8", "M9", "MZ", "MZXR", "M", "MZX", "MZXW6Y", "MZXW6YTBO", "MY "};
  for (const char* text : refused) EXPECT_FALSE(base32_decode(text)) << text;
}

TEST(Hex, LowerCaseTwoDigitsPerByte) {
  std::vector<std::uint8_t> bytes{0x00, 0x0f, 0xa0, 0xff, 0x5c};
  // The zero high digits of 00 and 0f must be kept.
  EXPECT_EQ(hex_lower(bytes), "000fa0ff5c");
  EXPECT_EQ(hex_lower({}), "");
}
