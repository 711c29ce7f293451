/*
 * Runs parse_url over the JSON cases in the file TV_URL_CASES names and compares acceptance, then
 * the parts, with the recorded results.
 */
#include "sync_api/url.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/json.h"

namespace {

// Every case's expected result comes from Node's URL (see gen_url_cases.js).
TEST(UrlParser, AgreesWithAnIndependentImplementation) {
  std::ifstream in(TV_URL_CASES);
  ASSERT_TRUE(in) << TV_URL_CASES;
  auto cases = base::json::parse(in);
  // Keeps a nearly empty case list from passing unnoticed.
  ASSERT_GT(cases.size(), 100u);
  for (const auto& c : cases) {
    const std::string input = c["input"];
    auto url = sync_api::parse_url(input);
    EXPECT_EQ(url.has_value(), c["ok"].get<bool>()) << "input: " << input << (url ? " href " + url->href() : "");
    if (!url || !c["ok"].get<bool>()) continue;
    EXPECT_EQ(url->href(), c["href"].get<std::string>()) << input;
    // The recorded protocol ends in a colon, the parsed scheme does not.
    EXPECT_EQ(url->scheme + ":", c["protocol"].get<std::string>()) << input;
    EXPECT_EQ(url->username, c["username"].get<std::string>()) << input;
    EXPECT_EQ(url->password, c["password"].get<std::string>()) << input;
    // For other schemes, origin and path go unchecked.
    if (url->scheme == "http" || url->scheme == "https") {
      EXPECT_EQ(url->origin(), c["origin"].get<std::string>()) << input;
      EXPECT_EQ(url->path, c["pathname"].get<std::string>()) << input;
    }
  }
}

}  // namespace
