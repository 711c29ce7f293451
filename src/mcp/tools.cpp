/*
 * Implements the vault tools offered to an MCP client. call_tool picks a handler by name and turns
 * its base::Result into text content, marked isError on failure. The reading handlers list the
 * notes or resolve one reference, then format plain text. The two writing handlers test
 * allow_write themselves, because a client may call a tool that tool_descriptors did not list. New
 * text goes to a file opened exclusively: the new note itself, or a temporary file renamed over
 * the old note.
 */
#include "mcp/tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "mcp/note_scan.h"
#include "mcp/text.h"
#include "vault/note_reader.h"
#include "vault/text.h"

namespace mcp {
namespace {

using base::json;
using base::ordered_json;
using vault::folder_segments;
using vault::list_vault_notes;
using vault::NoteInfo;
using vault::read_note_info;
using vault::resolve_note_ref;
using vault::sanitize_name;
const auto& to_lower = vault::lower_case;
const auto& trim = vault::trim_white_space;

// Counted in bytes, while the two limits below count characters.
constexpr std::size_t kMaxWriteBytes = 1048576;
constexpr std::size_t kMaxTagChars = 64;
constexpr std::size_t kReadLimitChars = 200000;
constexpr const char* kWriteDisabled =
    "Write tools are disabled. The user must add --allow-write to this server's args to enable them.";

ordered_json prop(const char* type, const char* description = nullptr) {
  ordered_json p = {{"type", type}};
  if (description) p["description"] = description;
  return p;
}

ordered_json note_prop() {
  return prop("string", "Note title (e.g. \"Ilsen Varo\") or vault-relative path (e.g. \"Characters/Ilsen Varo.md\")");
}

ordered_json descriptor(const char* name, const char* description, ordered_json properties,
                        std::vector<const char*> required, bool read_only) {
  ordered_json schema = {{"type", "object"}, {"properties", std::move(properties)}};
  // Left out when empty, so a tool without mandatory arguments has no "required" key.
  if (!required.empty()) schema["required"] = required;
  ordered_json annotations = {{"readOnlyHint", read_only}};
  // MCP clients assume true when this hint is absent, so the writing tools have to state false.
  if (!read_only) annotations["destructiveHint"] = false;
  return {{"name", name}, {"description", description}, {"inputSchema", std::move(schema)}, {"annotations", annotations}};
}

// --- arguments ---

std::optional<std::string> string_arg(const json& args, const char* key) {
  const auto it = args.find(key);
  // A value of the wrong type counts as absent: {"query": 5} leads to "query is required".
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A negative, fractional or non-numeric limit counts as absent, so the caller's default applies.
// Zero is passed on, and each caller raises it to 1.
std::optional<std::uint64_t> limit_arg(const json& args) {
  const auto it = args.find("limit");
  if (it == args.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

std::string num(std::uint64_t n) { return std::to_string(n); }

// --- read tools ---

base::Result<std::string> list_notes(const McpServer& s, const json& args) {
  std::string filter(trim(string_arg(args, "folder").value_or("")));
  std::string_view f = filter;
  while (!f.empty() && (f.front() == '/' || f.front() == '\\')) f.remove_prefix(1);
  while (!f.empty() && (f.back() == '/' || f.back() == '\\')) f.remove_suffix(1);
  std::string prefix(f);
  std::replace(prefix.begin(), prefix.end(), '\\', '/');
  // Folders compare without regard to case or slash style: "\Characters\" becomes "characters"
  // here.
  prefix = to_lower(prefix);
  // The closing slash makes the match end at a folder boundary, so "char" does not select
  // "characters/x.md". An empty prefix selects the whole vault.
  if (!prefix.empty()) prefix += '/';

  std::uint64_t limit = limit_arg(args).value_or(100);
  // A limit of 0 becomes 1 and 9999 becomes 500.
  limit = std::clamp<std::uint64_t>(limit, 1, 500);

  std::vector<std::string> lines;
  std::uint64_t matches = 0;
  for (const auto& path : list_vault_notes(s.root)) {
    if (!prefix.empty() && !to_lower(path).starts_with(prefix)) continue;
    ++matches;
    // Counting goes on past the limit so that the last line can state the total, but the remaining
    // files are not read.
    if (lines.size() >= limit) continue;
    if (auto note = read_note_info(s.root, path)) {
      std::string tags;
      for (const auto& t : note->tags) tags += " #" + t;
      lines.push_back("- " + note->title + " (" + note->path + ") [" + note->type + "]" + tags);
    } else {
      // An unreadable note still takes a line, so the lines shown and the matches counted stay
      // comparable.
      lines.push_back("- " + path + " (unreadable)");
    }
  }
  if (matches == 0) return std::string("No notes found.");
  std::string text = join(lines, "\n");
  if (lines.size() < matches)
    text += "\n… " + num(lines.size()) + " of " + num(matches) + " notes shown; raise limit or narrow folder.";
  return text;
}

// One matching note. rank is 3 when the title and the tags each hold every word, 2 for the title
// alone, 1 for the tags alone and 0 otherwise.
struct SearchHit {
  std::string path;
  int rank;
  std::string line;
};

bool contains_all(const FoldedText& hay, const std::vector<std::string_view>& words) {
  return std::all_of(words.begin(), words.end(), [&](std::string_view w) { return hay.find(w) != std::string_view::npos; });
}

std::string make_snippet(const FoldedText& body, const std::vector<std::string_view>& words) {
  std::size_t first = std::string::npos;
  // Finds the earliest place where one of the words occurs. npos is the largest value, so words
  // missing from the body do not affect the minimum; if none occurs, the snippet is empty and the
  // caller leaves it out.
  for (auto w : words) first = std::min(first, body.find(w));
  if (first == std::string::npos) return {};
  // Offsets count in the lower-cased body; they hold in the body only when the lengths agree.
  const std::string_view source = body.offsets_text();
  // Starts up to 60 bytes before the match, then steps back to the start of a character: a match
  // at 100 starts at 40, or slightly earlier when byte 40 lies inside a character.
  std::size_t start = first > 60 ? first - 60 : 0;
  while (start > 0 && (static_cast<unsigned char>(source[start]) & 0xC0) == 0x80) --start;
  std::string_view tail = source.substr(start);
  // Only the first 160 characters are kept: stop copying once they are certainly taken.
  std::string piece;
  std::size_t chars = 0, i = 0;
  for (; i < tail.size(); ++i) {
    // Up to 161 characters are copied, one more than are kept, so that truncate_chars can tell
    // that the text goes on and add its ellipsis.
    if ((static_cast<unsigned char>(tail[i]) & 0xC0) != 0x80 && ++chars > 161) break;
    // Line breaks become spaces because each hit has to stay on one line of the result.
    piece += tail[i] == '\r' || tail[i] == '\n' ? ' ' : tail[i];
  }
  return truncate_chars(piece, 160);
}

base::Result<std::string> search_notes(const McpServer& s, const json& args) {
  const auto query = string_arg(args, "query");
  if (!query) return base::fail("query is required");
  const std::string cut = truncate_chars(*query, 200);
  const std::string lowered = to_lower(cut);
  // The words are views into lowered, which must therefore stay alive and unchanged for the whole
  // scan.
  const auto words = split_whitespace(lowered);
  if (words.empty()) return base::fail("query is empty");

  std::vector<SearchHit> hits;
  for (const auto& path : list_vault_notes(s.root)) {
    auto note = read_listed_note(s.root, path);
    if (!note) continue;
    const std::string tags_text = join(note->tags, " ");
    // FoldedText keeps only a view, so the joined tags need a named string that lives as long as
    // this object; a temporary would dangle.
    const FoldedText body(note->body), title(note->title), tags(tags_text);
    // Words hold no white space, so a word is in the joined haystack exactly when it is in one part.
    const bool all = std::all_of(words.begin(), words.end(), [&](std::string_view w) {
      return title.find(w) != std::string::npos || tags.find(w) != std::string::npos || body.find(w) != std::string::npos;
    });
    if (!all) continue;
    const int rank = (contains_all(title, words) ? 2 : 0) + (contains_all(tags, words) ? 1 : 0);
    const std::string snippet = make_snippet(body, words);
    std::string line = "- " + note->title + " (" + note->path + ")";
    if (!snippet.empty()) line += ": …" + snippet + "…";
    hits.push_back({note->path, rank, std::move(line)});
  }
  if (hits.empty()) return "No notes match \"" + cut + "\".";
  std::stable_sort(hits.begin(), hits.end(), [](const SearchHit& a, const SearchHit& b) {
    // Higher rank first, then paths in byte order, so the same vault gives the same order on each
    // call.
    return a.rank != b.rank ? a.rank > b.rank : a.path < b.path;
  });
  const auto limit = limit_arg(args);
  // No limit means 20, zero means 1, and larger values are capped at 50. The cap is applied in 64
  // bits, before the conversion to size_t.
  const std::size_t wanted = !limit ? 20 : *limit == 0 ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(*limit, 50));
  const std::size_t shown = std::min(wanted, hits.size());
  std::string text;
  for (std::size_t i = 0; i < shown; ++i) text += (i ? "\n" : "") + hits[i].line;
  if (shown < hits.size()) text += "\n… " + num(shown) + " of " + num(hits.size()) + " matches shown.";
  return text;
}

// Shared by read_note and get_backlinks: resolves the reference to a vault path, then reads that
// note. A failure in either step is passed on as it is.
base::Result<NoteInfo> target_note(const McpServer& s, const json& args) {
  const auto ref = string_arg(args, "note");
  if (!ref) return base::fail("note is required");
  const std::string path = TRY(resolve_note_ref(s.root, *ref));
  return read_note_info(s.root, path);
}

base::Result<std::string> read_note(const McpServer& s, const json& args) {
  const NoteInfo note = TRY(target_note(s, args));
  std::string body = truncate_chars(note.body, kReadLimitChars);
  if (body.size() != note.body.size()) body += "\n\n[truncated: note is longer than the read limit]";
  // Empty fields are shown as "-", so each label has a value and the layout stays the same for
  // every note.
  return "Title: " + note.title + "\nPath: " + note.path + "\nType: " + note.type +
         "\nTags: " + (note.tags.empty() ? "-" : join(note.tags, ", ")) +
         "\nStatus: " + (note.status.empty() ? "-" : note.status) +
         "\nUpdated: " + (note.updated.empty() ? "-" : note.updated) + "\n\n" + body;
}

// The first line of the body holding a [[link]] to the key, if any.
std::optional<std::string_view> first_link_line(std::string_view body, const std::string& key) {
  std::size_t pos = 0;
  // The last line may lack a newline: nl is then the body size, pos becomes size + 1 and the loop
  // ends.
  while (pos <= body.size()) {
    std::size_t nl = body.find('\n', pos);
    if (nl == std::string_view::npos) nl = body.size();
    std::string_view line = body.substr(pos, nl - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::size_t at = 0;
    while (true) {
      const std::size_t open = line.find("[[", at);
      if (open == std::string_view::npos) break;
      const std::size_t close = line.find("]]", open + 2);
      // An opening without a closing pair ends the scan of this line, so a link cannot span two
      // lines.
      if (close == std::string_view::npos) break;
      std::string_view inner = line.substr(open + 2, close - open - 2);
      // Removes the display text first, then the heading: "Ilsen Varo#History|her" becomes "Ilsen
      // Varo#History", then "Ilsen Varo". When the mark is missing, find gives npos and substr
      // keeps the whole text.
      inner = inner.substr(0, inner.find('|'));
      inner = inner.substr(0, inner.find('#'));
      const std::string_view name = trim(inner);
      // For ASCII names, equal length plus a match at offset 0 means equality, without building a
      // lowered copy. The key must already be lower case.
      if (is_ascii(name) ? name.size() == key.size() && FoldedText(name).find(key) == 0 : to_lower(name) == key) return line;
      at = close + 2;
    }
    pos = nl + 1;
  }
  return std::nullopt;
}

base::Result<std::string> get_backlinks(const McpServer& s, const json& args) {
  const NoteInfo target = TRY(target_note(s, args));
  const std::string key = to_lower(target.title);
  std::vector<std::string> lines;
  for (const auto& path : list_vault_notes(s.root)) {
    // Links from a note to itself are not counted as backlinks.
    if (path == target.path) continue;
    auto note = read_listed_note(s.root, path);
    if (!note) continue;
    // Cheap pre-check: a link needs "[[" somewhere in the body.
    if (note->body.find("[[") == std::string::npos) continue;
    // Each linking note gives one line, its first with a matching link. The line is a view into
    // note->body, so it has to be used while the note is alive.
    if (const auto line = first_link_line(note->body, key))
      lines.push_back("- " + note->title + " (" + note->path + "): " + truncate_chars(trim(*line), 200));
  }
  if (lines.empty()) return "No notes link to \"" + target.title + "\".";
  return join(lines, "\n");
}

// --- write tools ---

std::string note_id() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  char buf[64];
  // Joins the time in nanoseconds and the process id, both in hexadecimal, so two servers creating
  // notes at the same instant still get different ids.
  std::snprintf(buf, sizeof buf, "mcp%llx%llx", static_cast<unsigned long long>(nanos),
                static_cast<unsigned long long>(::getpid()));
  return buf;
}

// Compares paths as text, so both must already be canonical.
bool is_inside(const std::string& root, const std::string& path) {
  if (path == root) return true;
  // Handled apart because "/" already ends in the separator, and the test below would look for a
  // second one.
  if (root == "/") return true;
  // The separator test keeps "/data/notes2" from counting as inside "/data/notes".
  return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

// Goes on after short writes and interrupted calls, then syncs, so success means the data was
// flushed and not merely buffered. The caller still owns the descriptor and must close it.
base::Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(std::strerror(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) return base::fail(std::strerror(errno));
  return {};
}

base::Result<std::string> create_note(const McpServer& s, const json& args) {
  if (!s.allow_write) return base::fail(kWriteDisabled);
  const auto raw_title = string_arg(args, "title");
  if (!raw_title) return base::fail("title is required");
  const std::string title = TRY(sanitize_name(*raw_title));
  const std::string body = string_arg(args, "body").value_or("");
  if (body.size() > kMaxWriteBytes) return base::fail("body is too large");
  const auto folders = folder_segments(string_arg(args, "folder").value_or(""));
  // Only the first segment is tested, ignoring ASCII case: "Attachments/x" is refused,
  // "Characters/attachments" is not.
  if (!folders.empty() && ascii_lower(folders.front()) == "attachments")
    return base::fail("\"attachments\" is a reserved folder");
  json tags = json::array();
  if (const auto it = args.find("tags"); it != args.end() && it->is_array())
    for (const auto& t : *it) {
      // Unsuitable tags are dropped without an error: non-strings, blank ones and those above 64
      // characters. The length is measured after trimming.
      if (!t.is_string()) continue;
      const std::string tag(trim(t.get_ref<const std::string&>()));
      if (!tag.empty() && char_count(tag) <= kMaxTagChars) tags.push_back(tag);
    }

  std::string rel;
  for (const auto& f : folders) rel += f + "/";
  rel += title + ".md";
  // Compared without ASCII case, so "ilsen.md" is refused beside "Ilsen.md"; on a case-insensitive
  // file system the two would be one file. The exclusive open below covers a file that appears
  // after this listing.
  const std::string rel_key = ascii_lower(rel);
  for (const auto& p : list_vault_notes(s.root))
    if (ascii_lower(p) == rel_key)
      return base::fail("A note already exists at " + p + ". Use append_to_note to add to it; create_note never overwrites.");

  std::string dir = s.root;
  for (const auto& f : folders) {
    const std::string next = dir + "/" + f;
    struct stat st;
    // EEXIST is accepted because another process may create the folder between lstat and mkdir.
    if (::lstat(next.c_str(), &st) != 0 && ::mkdir(next.c_str(), 0777) != 0 && errno != EEXIST)
      return base::fail(std::string("Could not create folder: ") + std::strerror(errno));
    // Resolved after each segment, so a link that leads out of the vault is refused before the
    // next folder would be created behind it.
    char* real = ::realpath(next.c_str(), nullptr);
    if (!real) return base::fail(std::strerror(errno));
    dir = real;
    std::free(real);
    if (!is_inside(s.root, dir)) return base::fail("Folder resolves outside the vault");
  }

  // Taken once, so created and updated are identical in a new note.
  const std::string stamp = utc_timestamp_now();
  // A title the file name cannot hold goes into the file, as the page writes it.
  const auto title_line = vault::title_line(title, trim(*raw_title));
  // The tags are written as a JSON array, the form the note scan parses. The body follows the
  // closing marker directly and is written exactly as given.
  const std::string text = "---\nid: " + note_id() + (title_line ? "\n" + *title_line : "") + "\ntype: note\ntags: " + base::dump_json(tags) +
                           "\nstatus: \"\"\nwordTarget: 0\ncreated: " + stamp + "\nupdated: " + stamp +
                           "\ntovalmere: |\n  {}\n---\n" + body;
  const std::string file = dir + "/" + title + ".md";
  // O_EXCL refuses a name already in use, even by a link, so an existing file is never opened for
  // writing here.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return base::fail("A note already exists at " + rel);
    return base::fail("Could not create " + rel + ": " + std::strerror(errno));
  }
  struct stat made;
  // Remembers which file was created while the descriptor is open; the clean-up below compares
  // against it.
  const bool known = ::fstat(fd, &made) == 0;
  const auto written = write_all(fd, text);
  ::close(fd);
  if (!written) {
    // Remove the broken note so a retry is not refused, but only while the name is still ours.
    struct stat now;
    // The same device and inode mean the name still refers to the file made above, and not to one
    // that replaced it meanwhile.
    if (known && ::lstat(file.c_str(), &now) == 0 && now.st_dev == made.st_dev && now.st_ino == made.st_ino)
      ::unlink(file.c_str());
    return base::fail("Could not write " + rel + ": " + written.error());
  }
  return "Created " + rel;
}

// Refreshes `updated:` lines inside a closed leading front-matter block; all else is kept.
std::string refresh_updated(std::string_view text, const std::string& stamp) {
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    // Each piece keeps its own line ending, so joining the pieces gives back the original text
    // byte for byte.
    lines.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  const auto bare = [](std::string_view l) {
    while (!l.empty() && (l.back() == '\r' || l.back() == '\n')) l.remove_suffix(1);
    return l;
  };
  if (lines.empty() || bare(lines[0]) != "---") return std::string(text);
  std::size_t close = 0;
  for (std::size_t i = 1; i < lines.size() && !close; ++i)
    if (bare(lines[i]) == "---") close = i;
  if (!close) return std::string(text);
  std::string out;
  out.reserve(text.size() + 64);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view l = lines[i];
    // Only unindented lines between the two markers qualify. The old line ending is copied over,
    // so a "\r\n" file stays one, and no line is added when none is there.
    if (i > 0 && i < close && l.starts_with("updated:"))
      out += "updated: " + stamp + std::string(l.substr(bare(l).size()));
    else
      out += l;
  }
  return out;
}

base::Result<std::string> read_whole(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::fail(std::strerror(errno));
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return base::fail(std::strerror(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // The whole text is about to be written back, so a file that is not valid UTF-8 is refused
  // before anything is changed.
  if (!vault::is_valid_utf8(text)) return base::fail("stream did not contain valid UTF-8");
  return text;
}

base::Result<std::string> append_to_note(const McpServer& s, const json& args) {
  if (!s.allow_write) return base::fail(kWriteDisabled);
  const auto addition = string_arg(args, "text");
  if (!addition) return base::fail("text is required");
  if (addition->size() > kMaxWriteBytes) return base::fail("text is too large");
  const auto ref = string_arg(args, "note");
  if (!ref) return base::fail("note is required");
  const std::string rel = TRY(resolve_note_ref(s.root, *ref));
  const std::string file = TRY(vault::resolve_note_file(s.root, rel)).string();
  const auto current = read_whole(file);
  if (!current) return base::fail("Could not read " + rel + ": " + current.error());

  std::string text = refresh_updated(*current, utc_timestamp_now());
  // Ends an unfinished last line, then leaves a blank line before the addition: "a" plus "b"
  // becomes "a", an empty line, "b", with a final newline.
  if (!text.ends_with('\n')) text += '\n';
  text += '\n';
  text += *addition;
  if (!addition->ends_with('\n')) text += '\n';

  const std::size_t slash = file.rfind('/');
  // The temporary file is in the note's own folder because rename cannot cross file systems.
  // "note.md" gives ".note.md.tv-mcp.tmp".
  const std::string tmp = file.substr(0, slash + 1) + "." + file.substr(slash + 1) + ".tv-mcp.tmp";
  // A fresh temporary file: a stale one (or a planted link) is removed, never written through.
  ::unlink(tmp.c_str());
  struct stat note_stat;
  // The replacement is a new file, so the note's permission bits have to be carried over by hand;
  // 0666 applies only when they cannot be read.
  const mode_t mode = ::stat(file.c_str(), &note_stat) == 0 ? (note_stat.st_mode & 07777) : 0666;
  // Created with owner-only access, so the note's text is not exposed more widely before fchmod
  // sets the final mode.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail("Could not write " + rel + ": " + std::strerror(errno));
  ::fchmod(fd, mode);
  auto written = write_all(fd, text);
  // close can report a late write error. It counts only when writing succeeded, so the first error
  // is the one reported.
  if (::close(fd) != 0 && written) written = base::fail(std::strerror(errno));
  if (!written) {
    ::unlink(tmp.c_str());
    return base::fail("Could not write " + rel + ": " + written.error());
  }
  // rename swaps the file in one step: a reader sees the old note or the complete new one. If it
  // fails, the old note is untouched and the temporary file is removed.
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return base::fail("Could not update " + rel + ": " + std::strerror(err));
  }
  // Make the replacement itself durable; the new text is already safely on disk.
  if (const int dir = ::open(file.substr(0, slash + 1).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return "Appended to " + rel;
}

}  // namespace

std::string utc_timestamp_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[32];
  // The clock is read in whole seconds, so the ".000" is fixed text that only fills the format;
  // the Z is right because gmtime_r gives UTC.
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
  return buf;
}

ordered_json tool_descriptors(const McpServer& server) {
  ordered_json tools = ordered_json::array();
  tools.push_back(descriptor("list_notes", "List notes in the vault with their folder path, type and tags.",
                             {{"folder", prop("string", "Only notes inside this folder")},
                              {"limit", prop("integer", "Max notes to return (default 100, max 500)")}},
                             {}, true));
  tools.push_back(descriptor("search_notes",
                             "Case-insensitive search over note titles, tags and text. Every word in the query must match.",
                             {{"query", prop("string")}, {"limit", prop("integer", "Max results (default 20, max 50)")}},
                             {"query"}, true));
  tools.push_back(descriptor("read_note", "Read one note's metadata and full text.", {{"note", note_prop()}}, {"note"}, true));
  tools.push_back(descriptor("get_backlinks", "Find notes that link to a note with [[wiki links]].", {{"note", note_prop()}},
                             {"note"}, true));
  // Without write access these tools are left out of the list, so a client does not offer calls
  // that would be refused.
  if (server.allow_write) {
    ordered_json tags = prop("array");
    tags["items"] = {{"type", "string"}};
    tools.push_back(descriptor("create_note",
                               "Create a new note. Fails if a note with that title already exists in the folder; never overwrites.",
                               {{"title", prop("string")},
                                {"body", prop("string", "Markdown text. Link other notes with [[Title]].")},
                                {"folder", prop("string", "Folder inside the vault, e.g. \"Characters\"")},
                                {"tags", tags}},
                               {"title"}, false));
    tools.push_back(descriptor("append_to_note",
                               "Append text to the end of an existing note. Existing text is never changed or removed. If the "
                               "user has that note open in the app, they must reopen it to see the addition.",
                               {{"note", note_prop()}, {"text", prop("string")}}, {"note", "text"}, false));
  }
  return tools;
}

ordered_json call_tool(const McpServer& server, const json& params) {
  std::string name;
  // Missing arguments, or ones that are not an object, become an empty object, so the handlers
  // report the missing field themselves.
  json args = json::object();
  if (params.is_object()) {
    if (const auto it = params.find("name"); it != params.end() && it->is_string()) name = it->get<std::string>();
    if (const auto it = params.find("arguments"); it != params.end() && it->is_object()) args = *it;
  }
  base::Result<std::string> out;
  if (name == "list_notes") out = list_notes(server, args);
  else if (name == "search_notes") out = search_notes(server, args);
  else if (name == "read_note") out = read_note(server, args);
  else if (name == "get_backlinks") out = get_backlinks(server, args);
  else if (name == "create_note") out = create_note(server, args);
  else if (name == "append_to_note") out = append_to_note(server, args);
  else out = base::fail("Unknown tool: " + name);

  // Tool failures travel as an ordinary result with isError set, not as a JSON-RPC error, so the
  // caller gets the message as readable text.
  ordered_json result = {{"content", ordered_json::array({{{"type", "text"}, {"text", out ? *out : out.error()}}})}};
  if (!out) result["isError"] = true;
  return result;
}

}  // namespace mcp
