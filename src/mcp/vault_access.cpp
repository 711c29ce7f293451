/*
 * Finds, reads and names Markdown notes under a vault folder, and looks up which vault was last
 * active. A listing walk yields paths relative to the root; a loose reference is matched against
 * that fresh listing, and the resulting path goes through a containment check before its file is
 * opened and its front matter parsed. The name functions turn free text into file and folder names
 * without touching the disk. Nothing is cached, so a note listed a moment ago may be gone when
 * read, and failures of that kind come back as results.
 */
#include "mcp/vault_access.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "base/json.h"
#include "mcp/text.h"

namespace mcp {
namespace {

// Upper bound on the size fstat reports; a file of exactly this many bytes is still read.
constexpr std::size_t kMaxNoteBytes = 16u * 1024 * 1024;

// realpath follows links and folds "..", and it fails for a path that does not exist, so an empty
// result also means "not there". It allocates the buffer, which must be released with free.
std::optional<std::string> canonical(const std::string& path) {
  char* p = ::realpath(path.c_str(), nullptr);
  if (!p) return std::nullopt;
  std::string out(p);
  std::free(p);
  return out;
}

// Compares text, so both arguments must already be canonical. The separator test keeps siblings
// out: with root "/v", the path "/vault/a" shares the prefix, but its character at index 2 is 'a',
// not '/'. Root "/" gets its own case because it already ends in the separator.
bool inside(const std::string& canonical_root, const std::string& canonical_path) {
  if (canonical_path == canonical_root) return true;
  if (canonical_root == "/") return canonical_path.starts_with('/');
  return canonical_path.size() > canonical_root.size() && canonical_path.starts_with(canonical_root) &&
         canonical_path[canonical_root.size()] == '/';
}

bool ends_with_md(std::string_view name) {
  return name.size() >= 3 && ascii_lower(name.substr(name.size() - 3)) == ".md";
}

// State of one listing. Before folder() is called, root must be set and ancestors should hold the
// root's own identity, or a link back to the root would be walked once more.
struct Walk {
  std::string root;  // canonical
  std::vector<std::pair<dev_t, ino_t>> ancestors;  // folders on the current walk path
  std::vector<std::string> out;

  // Depth-first walk; abs is used to open things and rel is what gets listed. A folder that cannot
  // be opened is skipped silently, so the listing may be partial. Each level keeps its directory
  // handle open while its children are walked.
  void folder(const std::string& abs, const std::string& rel) {
    DIR* dir = ::opendir(abs.c_str());
    if (!dir) return;
    while (dirent* e = ::readdir(dir)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string child = abs + "/" + e->d_name;
      bool is_dir = e->d_type == DT_DIR;
      // For a link d_type describes the link itself, and some filesystems report no type at all;
      // stat follows the link and gives the real kind. A dangling link fails stat and is treated
      // as a file.
      if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
        struct stat st;
        is_dir = ::stat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
      const std::string child_rel = rel.empty() ? utf8_lossy(name) : rel + "/" + utf8_lossy(name);
      if (is_dir) {
        // Tested on the entry's own name at every depth, and the case must match for
        // "attachments".
        if (name == "attachments" || name.starts_with('.')) continue;
        // Follow a folder link only when it stays inside the vault, and never back into a
        // folder being walked (that would never end).
        const auto real = canonical(child);
        if (!real || !inside(root, *real)) continue;
        struct stat st;
        if (::stat(real->c_str(), &st) != 0) continue;
        // Device and inode identify a folder whatever path led to it. Only the current chain is
        // kept, so a folder reachable through two separate links is listed under both.
        const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
        if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end()) continue;
        ancestors.push_back(id);
        folder(child, child_rel);
        ancestors.pop_back();
      } else if (ends_with_md(name)) {
        // Only the name has been checked here; resolve_note_file applies the containment and
        // regular-file tests when the note is opened.
        out.push_back(child_rel);
      }
    }
    ::closedir(dir);
  }
};

std::string file_name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Value of the first line that starts with the key directly followed by a colon, trimmed. Indented
// keys do not match, and "status" does not match "statuses: x". A key with nothing after it gives
// an empty string, which differs from an absent key.
std::optional<std::string> field(std::string_view front, std::string_view key) {
  std::size_t pos = 0;
  while (pos <= front.size()) {
    std::size_t nl = front.find('\n', pos);
    if (nl == std::string_view::npos) nl = front.size();
    std::string_view line = front.substr(pos, nl - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':')
      return std::string(trim(line.substr(key.size() + 1)));
    pos = nl + 1;
  }
  return std::nullopt;
}

std::string_view strip_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

// Splits a note's text into its front matter (possibly none) and its body.
std::pair<std::optional<std::string_view>, std::string_view> split_front_matter(std::string_view text) {
  // The opening marker must be the very first line. For "---\ntype: x\n---\n\nHi", first is 4, the
  // closing marker is found at pos 12, the front matter is "type: x\n" and the body is "Hi".
  std::size_t first = 0;
  if (text.starts_with("---\n")) first = 4;
  else if (text.starts_with("---\r\n")) first = 5;
  else return {std::nullopt, text};
  std::size_t pos = first;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    if (strip_line_end(text.substr(pos, end - pos)) == "---") {
      std::string_view body = text.substr(end);
      if (body.starts_with('\n')) body.remove_prefix(1);
      return {text.substr(first, pos - first), body};
    }
    pos = end;
  }
  // Without a closing marker the whole text is body, opening marker included.
  return {std::nullopt, text};
}

}  // namespace

// Sorted paths of the notes, relative to root. The sort matters because readdir promises no order.
std::vector<std::string> list_vault_notes(const std::string& root) {
  Walk walk;
  walk.root = canonical(root).value_or(root);
  struct stat st;
  if (::stat(walk.root.c_str(), &st) == 0) walk.ancestors.push_back({st.st_dev, st.st_ino});
  walk.folder(root, "");
  std::sort(walk.out.begin(), walk.out.end());
  // The move is needed: a member of a local object is not moved implicitly on return.
  return std::move(walk.out);
}

// Turns a relative path into the canonical path of an existing regular file. Root must be
// canonical, since it is compared as text. Links and ".." are resolved before the check, so
// "../x.md" under "/v" becomes "/x.md" and is refused. Each failure gives the same message.
base::Result<std::string> resolve_note_file(const std::string& root, std::string_view rel_path) {
  const auto real = canonical(root + "/" + std::string(rel_path));
  struct stat st;
  if (!real || !inside(root, *real) || ::stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return base::fail("Note not found: " + std::string(rel_path));
  return *real;
}

base::Result<NoteInfo> read_note_info(const std::string& root, std::string_view rel_path) {
  const std::string file = TRY(resolve_note_file(root, rel_path));
  const std::string rel(rel_path);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::fail("Could not read " + rel + ": " + std::strerror(errno));
  struct stat st;
  if (::fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) > kMaxNoteBytes) {
    ::close(fd);
    return base::fail(rel + " is too large to read");
  }
  std::string text;
  text.resize(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 1);
  std::size_t have = 0;
  for (;;) {
    // A full buffer must grow before reading: a read of length zero returns 0, which would pass
    // for end of file and cut the text short. Starting one byte above the file size, a 10-byte
    // file fills 10 of 11 bytes and the next read reports the end without growth.
    if (have == text.size()) text.resize(text.size() * 2 + 4096);
    const ssize_t n = ::read(fd, text.data() + have, text.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return base::fail("Could not read " + rel + ": " + std::strerror(err));
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(have);
  if (!is_valid_utf8(text)) return base::fail("Could not read " + rel + ": stream did not contain valid UTF-8");

  NoteInfo info;
  info.path = rel;
  info.title = file_name_of(rel);
  if (info.title.ends_with(".md") || info.title.ends_with(".MD")) info.title.resize(info.title.size() - 3);
  // Both parts are views into text, so text must stay alive and unchanged until the fields are
  // copied out.
  const auto [front, body] = split_front_matter(text);
  info.body = std::string(body);
  const std::string_view fm = front.value_or(std::string_view{});
  // The default applies only when the key is absent; an empty "type:" stays empty.
  info.type = field(fm, "type").value_or("note");
  if (const auto tags = field(fm, "tags")) {
    // Tags must be a JSON array on one line, such as ["a", "b"]. Parsing is told not to throw, so
    // [a, b] gives a discarded value and no tags; a single non-string element also drops the whole
    // list.
    const auto parsed = base::json::parse(*tags, nullptr, false);
    if (parsed.is_array() && std::all_of(parsed.begin(), parsed.end(), [](const auto& t) { return t.is_string(); }))
      for (const auto& t : parsed) info.tags.push_back(t.template get<std::string>());
  }
  if (const auto status = field(fm, "status")) {
    // Only a quoted value is parsed as JSON, to remove quotes and escapes. A bare draft, or a
    // quoted value that fails to parse, is kept as written.
    const auto parsed = status->starts_with('"') ? base::json::parse(*status, nullptr, false) : base::json();
    info.status = parsed.is_string() ? parsed.get<std::string>() : *status;
  }
  info.updated = field(fm, "updated").value_or("");
  return info;
}

// Finds the one note meant by a path or title, ignoring case. Paths, with or without ".md", are
// tried first and titles only if none match: "plan" picks "Plan.md" at the root even when
// "Work/Plan.md" exists, and finds the latter only when the former is absent. Several matches are
// an error that lists them, so the caller can choose.
base::Result<std::string> resolve_note_ref(const std::string& root, std::string_view ref) {
  std::string cleaned(trim(ref));
  std::replace(cleaned.begin(), cleaned.end(), '\\', '/');
  std::string_view rest = cleaned;
  while (rest.starts_with("./")) rest.remove_prefix(2);
  if (rest.empty()) return base::fail("note is required");
  const std::string key = to_lower(rest);
  const std::string key_md = key + ".md";
  const auto notes = list_vault_notes(root);
  std::vector<std::string> found;
  for (const auto& p : notes) {
    const std::string lower = to_lower(p);
    if (lower == key || lower == key_md) found.push_back(p);
  }
  if (found.empty()) {
    for (const auto& p : notes) {
      std::string title_key = to_lower(file_name_of(p));
      while (title_key.ends_with(".md")) title_key.resize(title_key.size() - 3);
      if (title_key == key) found.push_back(p);
    }
  }
  if (found.size() == 1) return found.front();
  if (found.empty()) return base::fail("No note found matching \"" + std::string(ref) + "\". Try search_notes.");
  std::string list;
  for (const auto& p : found) list += (list.empty() ? "" : ", ") + p;
  return base::fail("\"" + std::string(ref) + "\" matches several notes; use a full path: " + list);
}

// Makes one file or folder name from free text; separators become '_', so "a/b" gives "a_b". Fails
// when nothing is left, as with "..", or when the name is reserved.
base::Result<std::string> sanitize_name(std::string_view name) {
  std::string s;
  s.reserve(name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || std::strchr("\"*/:<>?\\|", c) != nullptr) {
      s += '_';
      ++i;
    } else if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      s += '_';  // U+0080..U+009F
      i += 2;
    } else {
      s += static_cast<char>(c);
      ++i;
    }
  }
  std::string_view v = trim(s);
  while (v.starts_with('.')) v.remove_prefix(1);
  // Cuts after 120 characters, not bytes. Bytes of the form 10xxxxxx continue a character and are
  // not counted, so the cut falls on a boundary: 130 two-byte letters are cut at byte 240.
  std::size_t at = 0;
  for (std::size_t chars = 0; at < v.size(); ++at)
    if ((static_cast<unsigned char>(v[at]) & 0xC0) != 0x80 && chars++ == 120) break;
  std::string cut(v.substr(0, at));
  while (!cut.empty() && (cut.back() == '.' || cut.back() == ' ')) cut.pop_back();
  std::string result(trim(cut));
  if (result.empty()) return base::fail("name is empty after removing unsafe characters");
  // The reserved test looks only at the part before the first dot, in upper case, so "nul.tar.gz"
  // is refused as well.
  std::string stem = result.substr(0, result.find('.'));
  for (char& c : stem)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  static const std::set<std::string> reserved = {
      "CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
      "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  if (reserved.contains(stem)) return base::fail("\"" + result + "\" is a reserved filename on Windows");
  return result;
}

// Splits on either slash and sanitizes each piece. Pieces that sanitize_name refuses are dropped
// without an error, so "a/../b" and "a//b" both give "a", "b", and an empty list is possible.
std::vector<std::string> folder_segments(std::string_view folder) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= folder.size()) {
    std::size_t sep = folder.find_first_of("/\\", pos);
    if (sep == std::string_view::npos) sep = folder.size();
    if (auto name = sanitize_name(folder.substr(pos, sep - pos))) out.push_back(std::move(*name));
    pos = sep + 1;
  }
  return out;
}

// Reads the active vault path from vaults.json, falling back to vault_path.txt only when the first
// file is missing or malformed. An empty XDG_CONFIG_HOME counts as unset.
std::optional<std::string> registry_active_vault() {
  std::string dir;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (xdg && *xdg) dir = xdg;
  else if (home && *home) dir = std::string(home) + "/.config";
  else dir = ".";
  dir += "/tovalmere";
  const auto slurp = [](const std::string& path) -> std::optional<std::string> {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  if (const auto text = slurp(dir + "/vaults.json"); text && is_valid_utf8(*text)) {
    const auto cfg = base::json::parse(*text, nullptr, false);
    // Each contains test must precede its lookup, because indexing a const JSON object with an
    // absent key is undefined. One bad entry in "recent" makes the whole file unusable.
    bool usable = cfg.is_object() && cfg.contains("recent") && cfg["recent"].is_array() &&
                  (!cfg.contains("active") || cfg["active"].is_string() || cfg["active"].is_null());
    if (usable)
      for (const auto& e : cfg["recent"])
        usable = usable && e.is_object() && e.contains("path") && e["path"].is_string() && e.contains("name") &&
                 e["name"].is_string() && e.contains("lastOpened") && e["lastOpened"].is_number_unsigned();
    if (usable) {
      if (cfg.contains("active") && cfg["active"].is_string()) return cfg["active"].get<std::string>();
      // A well-formed file with no active vault is a final answer, so the older text file is not
      // consulted.
      return std::nullopt;
    }
  }
  if (const auto text = slurp(dir + "/vault_path.txt"); text && is_valid_utf8(*text)) {
    const std::string path(trim(*text));
    if (!path.empty()) return path;
  }
  return std::nullopt;
}

}  // namespace mcp
