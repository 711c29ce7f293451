/*
 * Sorts addresses into load, open externally, download or refuse, and maps app addresses to asset
 * paths. Each public function parses the address with GUri and tests its parts, so text that does
 * not parse is turned down; is_app is their shared test for the app's own origin.
 */
#include "shell/policy.h"

#include <glib.h>

#include <memory>

namespace shell {
namespace {

struct UriDeleter {
  void operator()(GUri* u) const { g_uri_unref(u); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

// The ENCODED flag keeps percent escapes in the path, so asset_path_for decodes exactly once:
// %2520 becomes %20, not a space.
UriPtr parse(std::string_view uri) {
  std::string text(uri);
  return UriPtr(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
}

bool is_app(const GUri* u) {
  const char* host = g_uri_get_host(const_cast<GUri*>(u));
  return std::string_view(g_uri_get_scheme(const_cast<GUri*>(u))) == kScheme && host &&
         std::string_view(host) == "localhost" && g_uri_get_port(const_cast<GUri*>(u)) == -1 &&
         g_uri_get_userinfo(const_cast<GUri*>(u)) == nullptr;
}

}  // namespace

bool is_app_uri(std::string_view uri) {
  UriPtr u = parse(uri);
  return u && is_app(u.get());
}

// Web and mail schemes are settled before the new_window test, so a click asking for a new window
// still opens externally, while an app address in a new window is refused.
Navigation decide_navigation(std::string_view uri, bool user_gesture, bool new_window) {
  UriPtr u = parse(uri);
  if (!u) return Navigation::Refuse;
  // GUri lower-cases the scheme.
  std::string_view scheme = g_uri_get_scheme(u.get());
  if (scheme == "http" || scheme == "https" || scheme == "mailto")
    return user_gesture ? Navigation::OpenExternal : Navigation::Refuse;
  if (new_window) return Navigation::Refuse;
  if (is_app(u.get())) return Navigation::Allow;
  if (scheme == "blob") {
    // blob:tovalmere://localhost/<uuid>: made by the page itself.
    UriPtr inner = parse(uri.substr(uri.find(':') + 1));
    // For blob:null/<uuid> the inner text has no scheme, so it fails to parse and is refused.
    return inner && is_app(inner.get()) ? Navigation::Download : Navigation::Refuse;
  }
  if (uri == "about:srcdoc") return Navigation::Allow;
  return Navigation::Refuse;
}

std::optional<std::string> asset_path_for(std::string_view uri) {
  UriPtr u = parse(uri);
  if (!u || !is_app(u.get())) return std::nullopt;
  const char* raw = g_uri_get_path(u.get());
  std::unique_ptr<char, decltype(&g_free)> decoded(g_uri_unescape_string(raw, nullptr), &g_free);
  if (!decoded) return std::nullopt;  // a bad escape or an escaped NUL
  std::string_view path = decoded.get();
  if (path.empty()) return std::string(1, '/');
  if (path.front() != '/') return std::nullopt;
  return std::string(path);
}

}  // namespace shell
