/*
 * Builds what a page needs to reach the test host: a per-run token, a script that carries it, and
 * HTML that loads this script. inject_bridge_tag() adds a tag pointing at kBridgeScriptPath, and
 * bridge_script() produces the text meant for that path with the token embedded. token_matches()
 * is the check for a token that comes back.
 */
#include "crypto/random.h"
#include "host_bridge.h"


#include <cerrno>
#include <cstring>

#include "bridge_scripts.h"  // generated: kBridgeShimJs, kTestHostTransportJs

namespace test_host {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Expects `word` in lower case, since only the text is folded, and `at` no greater than
// text.size(), or the subtraction would wrap.
bool starts_with_ci(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (lower(text[at + i]) != word[i]) return false;
  return true;
}

// Position just after the first start tag <name ...> (not <name-other> or <namex>), or npos.
std::size_t after_start_tag(std::string_view html, std::string_view name) {
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    if (!starts_with_ci(html, at + 1, name)) continue;
    std::size_t next = at + 1 + name.size();
    if (next >= html.size()) return std::string_view::npos;
    char c = html[next];
    // The name must end here: "<header>" matches "head" but goes on with "e", so the search
    // continues.
    if (c != '>' && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '/') continue;
    std::size_t close = html.find('>', next);
    return close == std::string_view::npos ? close : close + 1;
  }
  return std::string_view::npos;
}

std::size_t after_leading_doctype(std::string_view html) {
  std::size_t at = 0;
  // Skips a UTF-8 byte order mark, which may precede the doctype.
  if (html.substr(0, 3) == "\xEF\xBB\xBF") at = 3;
  while (at < html.size() && (html[at] == ' ' || html[at] == '\n' || html[at] == '\r' || html[at] == '\t')) ++at;
  if (!starts_with_ci(html, at, "<!doctype")) return 0;
  std::size_t close = html.find('>', at);
  return close == std::string_view::npos ? 0 : close + 1;
}

}  // namespace

base::Result<std::string> make_token() { return crypto::random_hex(16); }

bool token_matches(std::string_view expected, std::string_view given) {
  // An empty expected token matches nothing, not even an empty one.
  if (expected.empty() || given.size() != expected.size()) return false;
  // Collects the differing bits of the whole text instead of stopping at the first mismatch.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < expected.size(); ++i)
    diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
  return diff == 0;
}

std::string bridge_script(std::string_view token) {
  // The token is hexadecimal, so it needs no escaping inside the string literal.
  std::string out = "(function () {\n'use strict';\nif (window.top !== window) return;\nconst token = '";
  out.append(token);
  out.append("';\nconst transport = ");
  out.append(kTestHostTransportJs);
  out.append("(token);\n");
  out.append(kBridgeShimJs);
  out.append("(transport, token);\n})();\n");
  return out;
}

std::string inject_bridge_tag(std::string_view html) {
  std::size_t at = after_start_tag(html, "head");
  if (at == std::string_view::npos) at = after_start_tag(html, "html");
  if (at == std::string_view::npos) at = after_leading_doctype(html);
  std::string out;
  // The tag takes 48 bytes, so the spare 64 avoid a second allocation.
  out.reserve(html.size() + 64);
  out.append(html.substr(0, at));
  out.append("<script src=\"").append(kBridgeScriptPath).append("\"></script>");
  out.append(html.substr(at));
  return out;
}

}  // namespace test_host
