/*
 * Keeps the list of known vaults on disk and the current vault in memory, and derives default
 * folders from the environment and GLib. The first request for the current vault reads the stored
 * list, picks a folder, creates it if needed, writes the list back and fills the cell; later
 * requests just copy the cell. A change to the list is always a read, an edit in memory and a
 * write of the whole file, so an edit is lost unless the caller writes it.
 */
#include "vault/registry.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "base/json.h"
#include "vault/atomic_file.h"
#include "vault/file_io.h"
#include "vault/paths.h"
#include "vault/text.h"

namespace vault {
namespace {

std::mutex g_current_mutex;
// Absent until a vault is chosen or set. Readers get a copy, so nothing refers to the cell once
// the lock is released.
std::optional<std::filesystem::path> g_current;

// An empty variable counts as unset, so an empty XDG_CONFIG_HOME falls through to HOME instead of
// producing a relative path.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

std::filesystem::path current_dir_or_dot() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec || cwd.empty()) return ".";
  return cwd;
}

// The split used when comparing folder paths as written.
std::vector<std::string> written_components(const std::string& path) {
  std::vector<std::string> out;
  std::string normalized = slashes_forward(path);
  // The leading slash is kept as its own component, since splitting drops empty pieces and "/a"
  // would otherwise equal "a".
  if (!normalized.empty() && normalized.front() == '/') out.push_back("/");
  for (auto& part : split_components(normalized)) out.push_back(std::move(part));
  return out;
}

}  // namespace

std::filesystem::path app_data_dir() {
  if (auto xdg = env("XDG_CONFIG_HOME")) return std::filesystem::path(*xdg) / "tovalmere";
  if (auto home = env("HOME")) return std::filesystem::path(*home) / ".config" / "tovalmere";
  return current_dir_or_dot() / "tovalmere";
}

std::filesystem::path documents_dir() {
  if (const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS); docs && *docs) return docs;
  if (auto home = env("HOME")) return std::filesystem::path(*home) / "Documents";
  return current_dir_or_dot();
}

std::optional<std::filesystem::path> downloads_dir() {
  std::optional<std::string> home = env("HOME");
  if (const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); special && *special) {
    // A Downloads entry that names the home folder itself means "no Downloads folder" to GLib.
    std::error_code ec;
    // equivalent compares file identity, so a link to the home folder is caught as well. The text
    // comparison still works when HOME is unset or the files cannot be examined.
    bool is_home = (home && std::filesystem::equivalent(special, *home, ec)) ||
                   std::string_view(special) == std::string_view(g_get_home_dir());
    if (!is_home) return std::filesystem::path(special);
  }
  if (home) return std::filesystem::path(*home) / "Downloads";
  return std::nullopt;
}

std::filesystem::path default_vault_dir() { return documents_dir() / "Tovalmere Notes"; }

// One bad entry rejects the whole text, so the reader moves on to its fallback instead of using
// half a list. "active" may be missing or null, but "recent" must be an array. For "lastOpened", 5
// is accepted while -5 and 5.0 are not. Unknown keys are ignored.
std::optional<VaultsConfig> parse_vaults_config(std::string_view text) {
  base::json doc = base::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  VaultsConfig config;
  if (auto it = doc.find("active"); it != doc.end()) {
    if (it->is_string()) config.active = it->get<std::string>();
    else if (!it->is_null()) return std::nullopt;
  }
  auto recent = doc.find("recent");
  if (recent == doc.end() || !recent->is_array()) return std::nullopt;
  for (const auto& item : *recent) {
    if (!item.is_object()) return std::nullopt;
    auto path = item.find("path"), name = item.find("name"), last = item.find("lastOpened");
    if (path == item.end() || name == item.end() || last == item.end()) return std::nullopt;
    if (!path->is_string() || !name->is_string() || !last->is_number_unsigned()) return std::nullopt;
    config.recent.push_back({path->get<std::string>(), name->get<std::string>(), last->get<std::uint64_t>()});
  }
  return config;
}

// The ordered type keeps keys in insertion order, so equal configs give equal bytes. An absent
// active is written as null, which the parser reads back as absent.
std::string format_vaults_config(const VaultsConfig& config) {
  base::ordered_json doc = base::ordered_json::object();
  doc["active"] = config.active ? base::ordered_json(*config.active) : base::ordered_json(nullptr);
  doc["recent"] = base::ordered_json::array();
  for (const VaultEntry& e : config.recent) {
    base::ordered_json entry = base::ordered_json::object();
    entry["path"] = e.path;
    entry["name"] = e.name;
    entry["lastOpened"] = e.last_opened;
    doc["recent"].push_back(std::move(entry));
  }
  return base::dump_json(doc, 2);
}

VaultsConfig read_vaults_config() {
  const auto dir = app_data_dir();
  // A damaged or non-UTF-8 file is treated like a missing one and falls through to the older
  // format.
  if (auto text = read_whole_file(dir / "vaults.json"); text && is_valid_utf8(*text))
    if (auto config = parse_vaults_config(*text)) return *config;
  if (auto old = read_whole_file(dir / "vault_path.txt"); old && is_valid_utf8(*old)) {
    std::string path(trim_white_space(*old));
    if (!path.empty()) {
      VaultsConfig config;
      config.active = path;
      // This entry exists in memory alone, stamped with the time of reading, until a caller writes
      // the config.
      config.recent.push_back({path, vault_display_name(path), now_millis()});
      return config;
    }
  }
  return {};
}

base::Status write_vaults_config(const VaultsConfig& config) {
  const auto dir = app_data_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return base::fail(ec.message());
  return write_file_atomic(dir / "vaults.json", format_vaults_config(config));
}

std::uint64_t now_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // Casting a negative count would wrap to a huge number and sort as the newest entry.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string vault_display_name(std::string_view folder) {
  // The last component, ignoring trailing separators and "." components.
  std::vector<std::string> parts;
  std::string text(folder);
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t j = text.find('/', i);
    if (j == std::string::npos) j = text.size();
    std::string part = text.substr(i, j - i);
    if (!part.empty() && part != ".") parts.push_back(part);
    i = j + 1;
  }
  // "/a/b/./" gives "b", while "/" leaves no parts and "/a/.." ends in "..", so both of those give
  // "Vault". Only "/" separates here; a backslash stays part of the name.
  if (parts.empty() || parts.back() == "..") return "Vault";
  return to_text_lossy(parts.back());
}

void remember_vault(VaultsConfig& config, std::string_view folder, bool refresh_name) {
  // The comparison is on bytes, so "/v" and "/v/" are two entries.
  auto found = std::find_if(config.recent.begin(), config.recent.end(),
                            [&](const VaultEntry& e) { return e.path == folder; });
  if (found != config.recent.end()) {
    found->last_opened = now_millis();
    if (refresh_name) found->name = vault_display_name(folder);
  } else {
    config.recent.push_back({std::string(folder), vault_display_name(folder), now_millis()});
  }
  // Sorting must come before the cut, because resize drops from the end: with 11 entries the one
  // opened longest ago goes. Entries with equal times keep their order.
  std::stable_sort(config.recent.begin(), config.recent.end(),
                   [](const VaultEntry& a, const VaultEntry& b) { return a.last_opened > b.last_opened; });
  if (config.recent.size() > 10) config.recent.resize(10);
}

std::filesystem::path current_vault_path() {
  {
    // The lock covers just this look. It is released before the registry and folder work below, so
    // disk access does not block other users of the cell.
    std::lock_guard lock(g_current_mutex);
    if (g_current) return *g_current;
  }
  VaultsConfig config = read_vaults_config();
  std::filesystem::path candidate;
  // Trimming serves the test alone: a blank value selects the default, while any other text is
  // used exactly as stored.
  if (config.active && !trim_white_space(*config.active).empty()) candidate = *config.active;
  else candidate = default_vault_dir();

  struct stat st {};
  if (::stat(candidate.c_str(), &st) != 0) {
    std::error_code ec;
    std::filesystem::create_directories(candidate, ec);  // a failure shows up in the file commands
  }
  std::string text = to_text_lossy(candidate.native());
  config.active = text;
  // A known path keeps its stored name; a name is derived just for a new entry.
  remember_vault(config, text, false);
  (void)write_vaults_config(config);  // never keeps the page from getting a vault

  std::lock_guard lock(g_current_mutex);
  // The cell takes the native path rather than the text form, which may have lost bytes that are
  // not valid text.
  g_current = candidate;
  return candidate;
}

void set_current_vault(std::filesystem::path folder) {
  std::lock_guard lock(g_current_mutex);
  g_current = std::move(folder);
}

std::optional<std::filesystem::path> peek_current_vault() {
  std::lock_guard lock(g_current_mutex);
  return g_current;
}

void reset_current_vault_for_testing() {
  std::lock_guard lock(g_current_mutex);
  g_current.reset();
}

// File identity sees through links and ".." names. When either folder is missing, the written form
// decides: "/a//b/" equals "/a/b", but "/a/./b" does not, because "." is kept as a component.
bool same_vault_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return written_components(a.native()) == written_components(b.native());
}

std::string get_vault_path() { return to_text_lossy(current_vault_path().native()); }

}  // namespace vault
