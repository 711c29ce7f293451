/*
 * Remembers which URIs were dragged over the window and reads a file back only if its URI is among
 * them. One mutex guards two lists filled by allow_dropped_uris: a bounded history that
 * read_dropped_file checks by exact string, and the latest drag, which take_dragged_uris hands out
 * once. A read checks the history first, then converts the URI to a local path, resolves links and
 * reads with a size limit.
 */
#include "vault/dropped_files.h"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

#include "vault/attachments.h"
#include "vault/file_io.h"
#include "vault/paths.h"

namespace vault {
namespace {

// Enough for any one drag a person makes; old drags fall out.
constexpr std::size_t kRemembered = 1024;

struct DroppedCell {
  std::mutex mutex;
  std::deque<std::string> uris;
  std::vector<std::string> latest;
};

DroppedCell& dropped() {
  static DroppedCell cell;
  return cell;
}

bool was_dropped(const std::string& uri) {
  auto& cell = dropped();
  std::lock_guard lock(cell.mutex);
  return std::find(cell.uris.begin(), cell.uris.end(), uri) != cell.uris.end();
}

// The local path of a file:// address (host empty or "localhost"), or "" for anything else.
std::string local_path_of(const std::string& uri) {
  if (uri.rfind("file://", 0) != 0) return {};
  gchar* host = nullptr;
  GError* error = nullptr;
  gchar* path = g_filename_from_uri(uri.c_str(), &host, &error);
  std::string out;
  if (path && (!host || std::string_view(host) == "localhost")) out = path;
  g_free(path);
  g_free(host);
  if (error) g_error_free(error);
  return out;
}

}  // namespace

void allow_dropped_uris(const std::vector<std::string>& uris) {
  auto& cell = dropped();
  std::lock_guard lock(cell.mutex);
  cell.latest = uris;
  for (const std::string& uri : uris) {
    // A repeated address keeps its old place in the queue, so dropping it again does not make it
    // stay longer.
    if (std::find(cell.uris.begin(), cell.uris.end(), uri) != cell.uris.end()) continue;
    cell.uris.push_back(uri);
    // From an empty history, a drag of 1030 different addresses leaves the last 1024 readable.
    if (cell.uris.size() > kRemembered) cell.uris.pop_front();
  }
}

std::vector<std::string> take_dragged_uris() {
  auto& cell = dropped();
  std::lock_guard lock(cell.mutex);
  return std::exchange(cell.latest, {});
}

base::Result<std::string> read_dropped_file(const std::string& uri, std::string_view mime) {
  if (!was_dropped(uri)) return base::fail(invalid_path_text(uri));
  std::string path = local_path_of(uri);
  if (path.empty()) return base::fail(invalid_path_text(uri));
  std::error_code ec;
  std::filesystem::path target = std::filesystem::canonical(path, ec);
  struct stat st {};
  // The kind is checked on the link-free path, so a link to a folder or device is refused as well.
  if (ec || ::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return base::fail(invalid_path_text(uri));
  auto bytes = read_whole_file(target, kMaxAttachmentBytes);
  if (!bytes) return base::fail("Failed to read " + uri + ": " + bytes.error());
  return data_url(mime, *bytes);
}

}  // namespace vault
