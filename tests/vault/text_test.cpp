#include <gtest/gtest.h>

#include "vault/text.h"

namespace {

TEST(Text, LossyConversionReplacesEachBadSubpart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                       // truncated three-byte sequence: one mark
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: each byte
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},           // overlong
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vault::to_text_lossy(c.in), c.out);
    EXPECT_EQ(vault::is_valid_utf8(c.in), c.in == c.out);
  }
}

// Long ASCII runs are checked a word at a time: a bad or a good sequence at any offset after
// them, and at the very end, is judged as the byte-by-byte conversion judges it.
TEST(Text, ValidityAfterLongAsciiRuns) {
  for (const std::string& piece : {std::string("\xFF"), std::string("\xC3\xA9"), std::string("\xE2\x82"), std::string("\xF0\x9F\x90\x89"),
                                  std::string("\xED\xA0\x80"), std::string("\x80")}) {
    for (std::size_t at = 0; at < 40; ++at) {
      std::string s = std::string(at, 'a') + piece + std::string(at % 11, 'b');
      EXPECT_EQ(vault::is_valid_utf8(s), vault::to_text_lossy(s) == s) << at;
      std::string end = std::string(at, 'a') + piece;
      EXPECT_EQ(vault::is_valid_utf8(end), vault::to_text_lossy(end) == end) << at;
    }
  }
  EXPECT_TRUE(vault::is_valid_utf8(std::string(4096, 'x')));
}

TEST(Text, FullLowerCase) {
  EXPECT_EQ(vault::lower_case("Note.MD"), "note.md");
  EXPECT_EQ(vault::lower_case("\xC4\xB0stanbul"), "i\xCC\x87stanbul");  // İ -> i + combining dot
  EXPECT_EQ(vault::lower_case("\xCE\xA3\xCE\xA0\xCE\xA3"), "\xCF\x83\xCF\x80\xCF\x82");  // final sigma
}

TEST(Text, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(vault::trim_white_space(" \t\xC2\xA0x y\xE3\x80\x80\n"), "x y");
  EXPECT_EQ(vault::trim_white_space(" \r\n"), "");
  EXPECT_EQ(vault::trim_white_space("\xC3\xA9"), "\xC3\xA9");
}

TEST(Text, MarkdownExtension) {
  for (const char* yes : {"a.md", "A.MD", "x.Md", ".md", "\xC3\xA9t\xC3\xA9.MD"}) EXPECT_TRUE(vault::has_markdown_extension(yes)) << yes;
  for (const char* no : {"a.markdown", "md", "a.mdx", "a.m d", "a.txt", "\xC3\xA9.m"}) EXPECT_FALSE(vault::has_markdown_extension(no)) << no;
}

}  // namespace
