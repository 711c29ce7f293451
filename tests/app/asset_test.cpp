/*
 * Compares the embedded asset table with the files it was built from and pins the rules of lookup,
 * serving and content types. The manifest pairs each key with its source file, so the expected
 * bytes come from disk and not from the table under test. find_asset gives the table's entry,
 * while serve_asset gives the decompressed bytes with their type. The table may lack the index
 * page, so the test of the root path first asks whether it is there.
 */
#include "app/assets.h"

#include <gtest/gtest.h>

#include "allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>


namespace {

// One manifest line: the key, a tab, and the path of the file whose bytes are served under that
// key.
struct ManifestLine {
  std::string key;
  std::string source;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // EXPECT and not ASSERT, because a fatal assertion cannot return from a function that has a
  // result. An unreadable file is recorded as a failure and gives an empty string.
  EXPECT_TRUE(in) << "cannot read " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The generator's input: which source file each key must reproduce.
const std::vector<ManifestLine>& manifest() {
  // Read once, on the first call; the tests then share the same list.
  static const std::vector<ManifestLine> lines = [] {
    std::vector<ManifestLine> out;
    std::istringstream text(read_file(TV_ASSET_MANIFEST));
    for (std::string line; std::getline(text, line);) {
      if (line.empty()) continue;
      const auto tab = line.find('\t');
      out.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return out;
  }();
  return lines;
}

TEST(AssetTable, EveryAssetDecompressesToItsSourceFile) {
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(manifest().empty());
  // With distinct keys, equal counts and a successful lookup of each key leave no room for an
  // asset that the manifest does not name.
  EXPECT_EQ(app::all_assets().size(), manifest().size());
  for (const auto& [key, source] : manifest()) {
    SCOPED_TRACE(key);
    const std::string expected = read_file(source);
    const app::AssetEntry* entry = app::find_asset(key);
    // Fatal, because the next lines read through the pointer.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->key, key);
    EXPECT_EQ(entry->size, expected.size());
    EXPECT_EQ(entry->content_type, app::content_type_for(key));
    auto served = app::serve_asset(key);
    ASSERT_TRUE(served.has_value());
    // Compared inside EXPECT_TRUE so that a mismatch prints the path and not the content of both
    // files.
    EXPECT_TRUE(served->bytes == expected) << "decompressed bytes differ from " << source;
    EXPECT_EQ(served->content_type, entry->content_type);
  }
}

TEST(AssetTable, VendorFilesAreCopiedIntoTheBuildFolder) {
  // A static server of page/ plus <build>/vendor must see the same vendor tree as the table.
  for (const auto& [key, source] : manifest()) {
    if (!key.starts_with("/vendor/")) continue;
    SCOPED_TRACE(key);
    // Keys begin with a slash, so the build folder and the key join into a full path.
    EXPECT_TRUE(read_file(std::string(TV_BUILD_DIR) + key) == read_file(source));
  }
}

TEST(AssetTable, EveryEntryIsFoundUnderItsOwnKey) {
  std::set<std::string_view> keys;
  for (const auto& entry : app::all_assets()) {
    // Comparing addresses shows that the lookup returns this very entry and not another one with
    // an equal key.
    EXPECT_EQ(app::find_asset(entry.key), &entry) << entry.key;
    EXPECT_TRUE(keys.insert(entry.key).second) << "duplicate " << entry.key;
  }
}

TEST(AssetTable, HoldsEveryLibraryFileThePageLoads) {
  // This list stands apart from the manifest, so a file gone from both manifest and table still
  // fails the test.
  std::vector<std::string> keys = {
      "/vendor/marked/marked.min.js",
      "/vendor/katex/katex.min.js",
      "/vendor/katex/auto-render.min.js",
      "/vendor/katex/katex.min.css",
      "/vendor/mermaid/mermaid.min.js",
      "/vendor/pdfjs/pdf.min.js",
      "/vendor/pdfjs/pdf.worker.min.js",
      "/vendor/tesseract/tesseract.min.js",
      "/vendor/tesseract/worker.min.js",
      "/vendor/tesseract/tesseract-core-simd.wasm",
      "/vendor/tesseract/tesseract-core-simd.wasm.js",
      "/vendor/tesseract/lang-data/eng.traineddata.gz",
      "/vendor/fonts/fonts.css",
  };
  for (const char* face :
       {"AMS-Regular", "Caligraphic-Bold", "Caligraphic-Regular", "Fraktur-Bold", "Fraktur-Regular", "Main-Bold",
        "Main-BoldItalic", "Main-Italic", "Main-Regular", "Math-BoldItalic", "Math-Italic", "SansSerif-Bold",
        "SansSerif-Italic", "SansSerif-Regular", "Script-Regular", "Size1-Regular", "Size2-Regular",
        "Size3-Regular", "Size4-Regular", "Typewriter-Regular"}) {
    // Twenty faces in two formats add forty keys.
    keys.push_back(std::string("/vendor/katex/fonts/KaTeX_") + face + ".woff2");
    keys.push_back(std::string("/vendor/katex/fonts/KaTeX_") + face + ".woff");
  }
  const std::vector<std::pair<std::string, std::string>> fonts = {
      {"UcC73FwrK3iLTeHuS_nVMrMxCp50SjIa0ZL7SUc", "Inter"}, {"UcC73FwrK3iLTeHuS_nVMrMxCp50SjIa1ZL7", "Inter"},
      {"UcC73FwrK3iLTeHuS_nVMrMxCp50SjIa1pL7SUc", "Inter"}, {"UcC73FwrK3iLTeHuS_nVMrMxCp50SjIa25L7SUc", "Inter"},
      {"UcC73FwrK3iLTeHuS_nVMrMxCp50SjIa2JL7SUc", "Inter"}, {"UcC73FwrK3iLTeHuS_nVMrMxCp50SjIa2ZL7SUc", "Inter"},
      {"UcC73FwrK3iLTeHuS_nVMrMxCp50SjIa2pL7SUc", "Inter"}, {"vEFI2_tTDB4M7-auWDN0ahZJW1gU8tenXg", "Source Serif 4"},
      {"vEFI2_tTDB4M7-auWDN0ahZJW1gV8tenXg", "Source Serif 4"}, {"vEFI2_tTDB4M7-auWDN0ahZJW1gW8tenXg", "Source Serif 4"},
      {"vEFI2_tTDB4M7-auWDN0ahZJW1gY8tenXg", "Source Serif 4"}, {"vEFI2_tTDB4M7-auWDN0ahZJW1gb8tc", "Source Serif 4"},
      {"vEFI2_tTDB4M7-auWDN0ahZJW1gf8tenXg", "Source Serif 4"},
  };
  for (const auto& [name, family] : fonts) keys.push_back("/vendor/fonts/files/" + name + ".woff2");
  for (const auto& key : keys) EXPECT_NE(app::find_asset(key), nullptr) << key;

  // fonts.css gives each file a rule of its family with a Unicode range.
  auto css = app::serve_asset("/vendor/fonts/fonts.css");
  ASSERT_TRUE(css.has_value());
  for (const auto& [name, family] : fonts) {
    const auto at = css->bytes.find("url(./files/" + name + ".woff2)");
    // Fatal, since the searches below start from `at`.
    ASSERT_NE(at, std::string::npos) << name;
    // Cuts out the rule around the URL, from the nearest opening before it to the first closing
    // brace after it. This works because a font-face rule holds no inner braces.
    const auto open = css->bytes.rfind("@font-face {", at);
    const auto close = css->bytes.find('}', at);
    const std::string rule = css->bytes.substr(open, close - open);
    EXPECT_NE(rule.find("font-family: '" + family + "';"), std::string::npos) << rule;
    EXPECT_NE(rule.find("unicode-range: U+"), std::string::npos) << rule;
    EXPECT_NE(rule.find("font-weight: "), std::string::npos) << rule;
  }
}

TEST(AssetTable, KatexMainRegularIsTheWholeFont) {
  auto served = app::serve_asset("/vendor/katex/fonts/KaTeX_Main-Regular.woff2");
  ASSERT_TRUE(served.has_value());
  // The exact size catches a cut or replaced font, and wOF2 is the signature of the WOFF2 format.
  EXPECT_EQ(served->bytes.size(), 26272u);
  EXPECT_EQ(served->bytes.substr(0, 4), "wOF2");
  EXPECT_EQ(served->content_type, "font/woff2");
}

// Keys must match exactly: letter case, the leading slash and the full length count, and `..` is
// not resolved. Both functions have to agree on a miss.
TEST(AssetTable, MissingKeysAreNotFound) {
  for (std::string_view key : {
           "/no-such-file.js",
           "",
           "/vendor/katex/fonts/KaTeX_Main-Regular.ttf",  // left out: never loaded
           "/vendor.zip",
           "vendor/marked/marked.min.js",    // no leading slash
           "/VENDOR/marked/marked.min.js",   // keys are case-sensitive
           "/vendor/marked/marked.min.j",    // prefix of a key
           "/vendor/marked/marked.min.js/",  // key plus a character
           "/vendor/marked/",
           "/vendor/../vendor/marked/marked.min.js",
       }) {
    EXPECT_EQ(app::find_asset(key), nullptr) << key;
    EXPECT_FALSE(app::serve_asset(key).has_value()) << key;
  }
}

TEST(AssetTable, TheQueryIsIgnored) {
  auto plain = app::serve_asset("/vendor/marked/marked.min.js");
  ASSERT_TRUE(plain.has_value());
  // A bare question mark is an empty query and is cut off as well.
  for (std::string_view path : {"/vendor/marked/marked.min.js?v=1", "/vendor/marked/marked.min.js?"}) {
    auto with_query = app::serve_asset(path);
    ASSERT_TRUE(with_query.has_value()) << path;
    EXPECT_TRUE(with_query->bytes == plain->bytes) << path;
    EXPECT_EQ(with_query->content_type, "text/javascript; charset=utf-8");
  }
  // The path before the question mark decides, so a valid key inside the query does not turn a
  // miss into a hit.
  EXPECT_FALSE(app::serve_asset("/nothing.js?v=/vendor/marked/marked.min.js").has_value());
}

TEST(AssetTable, RootServesTheIndexPage) {
  auto root = app::serve_asset("/");
  auto root_query = app::serve_asset("/?launch=1");
  const app::AssetEntry* index = app::find_asset("/index.html");
  if (!index) {
    // Until the page lands the root is a miss like any other.
    EXPECT_FALSE(root.has_value());
    EXPECT_FALSE(root_query.has_value());
    return;
  }
  auto page = app::serve_asset("/index.html");
  ASSERT_TRUE(root.has_value());
  ASSERT_TRUE(root_query.has_value());
  EXPECT_TRUE(root->bytes == page->bytes);
  EXPECT_TRUE(root_query->bytes == page->bytes);
  EXPECT_EQ(root->content_type, "text/html; charset=utf-8");
}

TEST(AssetTable, LookupsAllocateNothing) {
  std::vector<std::string_view> keys;
  for (const auto& entry : app::all_assets()) keys.push_back(entry.key);
  // Misses are measured too, as they must be as free of allocations as hits.
  keys.insert(keys.end(), {"/missing", "/vendor/katex/fonts/KaTeX_Main-Regular.ttf", ""});
  // The keys are collected before the first count, because growing the vector allocates.
  // Assertions stay out of the measured part, since they may allocate too.
  const long before = test::allocation_count();
  std::size_t found = 0;
  for (int round = 0; round < 3; ++round) {
    for (auto key : keys) found += app::find_asset(key) != nullptr;
    found += app::all_assets().size();
  }
  EXPECT_EQ(test::allocation_count(), before);
  // Each round adds one for every asset found and then the table's size, while the three misses
  // add nothing: ten assets would give 3 * (10 + 10) = 60.
  EXPECT_EQ(found, 3 * 2 * app::all_assets().size());
}

TEST(AssetTable, ContentTypesByExtension) {
  // The last extension decides, so core.wasm.js is a script, and PAGE.HTML shows that letter case
  // does not matter. An unlisted extension such as .ttf, or a name without a dot, falls back to
  // application/octet-stream.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/app/main.js", "text/javascript; charset=utf-8"},
      {"/app/style.css", "text/css; charset=utf-8"},
      {"/a/font.woff2", "font/woff2"},
      {"/a/font.woff", "font/woff"},
      {"/a/core.wasm", "application/wasm"},
      {"/a/core.wasm.js", "text/javascript; charset=utf-8"},
      {"/a/data.traineddata.gz", "application/gzip"},
      {"/vendor.zip", "application/zip"},
      {"/a/b.json", "application/json"},
      {"/a/icon.svg", "image/svg+xml"},
      {"/a/icon.png", "image/png"},
      {"/PAGE.HTML", "text/html; charset=utf-8"},
      {"/a/font.ttf", "application/octet-stream"},
      {"/a/README", "application/octet-stream"},
      {"/a.js/README", "application/octet-stream"},  // only the file name counts
      {"/a/xjs", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(app::content_type_for(path), type) << path;

  // The types the real vendor entries carry.
  const std::pair<std::string_view, std::string_view> entries[] = {
      {"/vendor/marked/marked.min.js", "text/javascript; charset=utf-8"},
      {"/vendor/katex/katex.min.css", "text/css; charset=utf-8"},
      {"/vendor/katex/fonts/KaTeX_Main-Regular.woff2", "font/woff2"},
      {"/vendor/katex/fonts/KaTeX_Main-Regular.woff", "font/woff"},
      {"/vendor/tesseract/tesseract-core-simd.wasm", "application/wasm"},
      {"/vendor/tesseract/lang-data/eng.traineddata.gz", "application/gzip"},
  };
  for (const auto& [key, type] : entries) {
    auto served = app::serve_asset(key);
    ASSERT_TRUE(served.has_value()) << key;
    EXPECT_EQ(served->content_type, type) << key;
  }
}

}  // namespace
