// What the window lets its view do: which addresses it may load, which go to the system
// browser, and which request paths the custom scheme serves. Pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell {

inline constexpr std::string_view kScheme = "tovalmere";
inline constexpr std::string_view kAppOrigin = "tovalmere://localhost";

enum class Navigation { Allow, OpenExternal, Download, Refuse };

// A navigation of the view or one of its frames, or a request for a new window.
// The view stays on the app's origin; a web or mail address the user opened (a gesture)
// goes to the system browser; the page's own blob: addresses (its `<a download>` exports)
// become downloads and never replace the page; everything else is refused (a data: address
// could come from a sandboxed embed, whose blobs have another origin).
// `about:srcdoc` is the page's sandboxed embeds and is never a new window.
Navigation decide_navigation(std::string_view uri, bool user_gesture, bool new_window);

// True for an address on the app's own origin (scheme and host compared exactly).
bool is_app_uri(std::string_view uri);

// The asset path a scheme request asks for: the decoded path without query or fragment,
// "/" for an empty path. nullopt when the host is not the app's, or the path is malformed.
std::optional<std::string> asset_path_for(std::string_view uri);

}  // namespace shell
