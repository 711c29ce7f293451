// Finding words ignoring letter case, held to the plain oracle: the Unicode lower-cased copy
// searched with find. ASCII texts are searched in place; the others must agree all the same.
#include <gtest/gtest.h>

#include <string>

#include "mcp/text.h"
#include "vault/text.h"

namespace {

struct Case {
  const char* text;
  const char* word;  // lower-cased, as the tools make their query words
};

TEST(FoldedText, FindsWhatTheLowerCasedCopyFinds) {
  const Case cases[] = {
      {"The Dragon tells LORE", "dragon"},
      {"The Dragon tells LORE", "lore"},
      {"DRAGON", "dragon"},
      {"dragoN", "dragon"},
      {"drago", "dragon"},            // the word is longer than what is left
      {"ddragon dRAGON", "dragon"},   // a false start on the first letter
      {"xDxdXd", "xd"},
      {"aaaaaaab", "aab"},
      {"Q[1] [[Link|Alias]]", "[[link"},
      {"under_score @AT ~tilde", "@at"},  // '@' and '[' sit next to the capitals: never folded
      {"Z[", "z{"},
      {"no match here", "zephyrine"},
      {"", "a"},
      {"abc", ""},
      // Not ASCII: the lower-cased copy decides, lengths changing included.
      {"İstanbul", "i̇stanbul"},
      {"İİİ Needle in CAPS", "needle"},
      {"STRASSE Straße", "straße"},
      {"STRASSE", "straße"},          // upper SS never becomes ß
      {"ẞ capital sharp s", "ß"},
      {"Kelvin \xE2\x84\xAA", "k"},    // the Kelvin sign lower-cases to an ASCII k
      {"ΣΟΦΊΑ σοφία", "σοφία"},
      {"ÉCOLE école", "école"},
      {"ÉCOLE", "ecole"},             // an accent is no case
      {"日本語のノート", "ノート"},
      {"emoji 🐉 DRAGON", "dragon"},
  };
  for (const auto& c : cases) {
    const std::string lowered = vault::lower_case(c.text);
    const mcp::FoldedText folded(c.text);
    EXPECT_EQ(folded.find(c.word), lowered.find(c.word)) << c.text << " / " << c.word;
    // The offsets count in the text that has the lower-cased copy's length.
    EXPECT_EQ(folded.offsets_text().size(), lowered.size()) << c.text;
  }
}

TEST(FoldedText, IsAsciiChecksEveryByte) {
  for (std::size_t at = 0; at < 20; ++at) {
    std::string s(20, 'a');
    EXPECT_TRUE(mcp::is_ascii(s));
    s[at] = '\x80';
    EXPECT_FALSE(mcp::is_ascii(s)) << at;
  }
  EXPECT_TRUE(mcp::is_ascii(""));
}

}  // namespace
