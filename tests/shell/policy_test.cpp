/*
 * Two tables pin down what the shell does with an address. The first gives decide_navigation a
 * URI, whether the user acted and whether a new window is wanted, and expects one of four
 * outcomes. The second gives asset_path_for a URI and expects the decoded path, or nullopt for a
 * refusal. Both tie the app to one exact origin, so near misses of it are listed beside the good
 * addresses.
 */
#include "shell/policy.h"

#include <gtest/gtest.h>

namespace {

using shell::Navigation;

// One navigation request and the decision it must get; gesture is true when the user caused it.
struct NavCase {
  const char* uri;
  bool gesture;
  bool new_window;
  Navigation want;
};

TEST(NavigationPolicy, ViewStaysOnTheAppAndWebAddressesGoToTheBrowserOnlyFromTheUser) {
  // Rows come in pairs that differ in one input. The same https address opens outside with a
  // gesture and is refused without one, and the app's own blob downloads in place but is refused
  // for a new window. A port, a user part or another host each make the origin foreign.
  const NavCase cases[] = {
      {"tovalmere://localhost/index.html", false, false, Navigation::Allow},
      {"tovalmere://localhost/", true, false, Navigation::Allow},
      {"tovalmere://localhost/index.html#note", false, false, Navigation::Allow},
      {"TOVALMERE://localhost/index.html", false, false, Navigation::Allow},  // schemes fold case
      {"about:srcdoc", false, false, Navigation::Allow},                      // the page's sandboxed embeds
      {"tovalmere://localhost/other.html", true, true, Navigation::Refuse},   // no second window
      {"tovalmere://elsewhere/index.html", false, false, Navigation::Refuse},
      {"tovalmere://localhost:8080/index.html", false, false, Navigation::Refuse},
      {"tovalmere://user@localhost/index.html", false, false, Navigation::Refuse},
      {"https://example.com/", true, false, Navigation::OpenExternal},
      {"https://example.com/", true, true, Navigation::OpenExternal},          // target=_blank
      {"HTTP://example.com/", true, false, Navigation::OpenExternal},
      {"mailto:someone@example.com", true, false, Navigation::OpenExternal},
      {"https://example.com/", false, false, Navigation::Refuse},              // scripted, no gesture
      {"https://example.com/", false, true, Navigation::Refuse},
      {"file:///home/user/note.md", true, false, Navigation::Refuse},           // a dropped file
      {"file:///etc/passwd", false, false, Navigation::Refuse},
      {"data:text/markdown,%23%20x", false, false, Navigation::Refuse},
      {"data:text/html,<p>x</p>", true, true, Navigation::Refuse},
      {"blob:tovalmere://localhost/5b2e-41", false, false, Navigation::Download},
      {"blob:tovalmere://localhost/5b2e-41", true, true, Navigation::Refuse},
      {"blob:https://example.com/5b2e-41", false, false, Navigation::Refuse},
      {"blob:null/5b2e-41", false, false, Navigation::Refuse},
      {"javascript:alert(1)", true, false, Navigation::Refuse},
      {"about:blank", false, false, Navigation::Refuse},
      {"ftp://example.com/", true, false, Navigation::Refuse},
      {"not a uri", true, false, Navigation::Refuse},
      {"", true, false, Navigation::Refuse},
  };
  for (const NavCase& c : cases)
    EXPECT_EQ(shell::decide_navigation(c.uri, c.gesture, c.new_window), c.want)
        << c.uri << " gesture=" << c.gesture << " new_window=" << c.new_window;
}

TEST(AssetPath, DecodesThePathOfTheAppOriginOnly) {
  // Query and fragment are cut off and a missing path becomes "/". A decoded %00 is refused, since
  // a NUL would end the path early wherever it is used as a C string, and so is %zz, which is not
  // hexadecimal.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"tovalmere://localhost/index.html", "/index.html"},
      {"tovalmere://localhost/", "/"},
      {"tovalmere://localhost", "/"},
      {"tovalmere://localhost/vendor/katex/katex.min.css?v=1#x", "/vendor/katex/katex.min.css"},
      {"tovalmere://localhost/a%20b.js", "/a b.js"},
      {"tovalmere://localhost/a%00b.js", std::nullopt},
      {"tovalmere://localhost/a%zzb.js", std::nullopt},
      {"tovalmere://elsewhere/index.html", std::nullopt},
      {"https://localhost/index.html", std::nullopt},
  };
  for (const auto& [uri, want] : cases) EXPECT_EQ(shell::asset_path_for(uri), want) << uri;
}

}  // namespace
