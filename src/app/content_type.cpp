// Content types by file extension; also compiled into the asset generator, which stores
// each entry's type in the table.
#include <array>
#include <utility>

#include "app/assets.h"

namespace app {

namespace {

bool ends_with_ascii_nocase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  s.remove_prefix(s.size() - suffix.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTypes{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".wasm", "application/wasm"},
    {".gz", "application/gzip"},
    {".zip", "application/zip"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
}};

}  // namespace

std::string_view content_type_for(std::string_view path) {
  // Only the last path segment carries the extension.
  if (auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  for (const auto& [ext, type] : kTypes) {
    if (path.size() > ext.size() && ends_with_ascii_nocase(path, ext)) return type;
  }
  return "application/octet-stream";
}

}  // namespace app
