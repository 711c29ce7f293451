/*
 * Reads notes and maps between paths, file names and titles. read_note_info resolves a path inside
 * the vault, reads the file with a size limit, splits off the front matter and fills its fields
 * from that. resolve_note_ref searches the sorted note list by path first, then by file name and
 * title. page_file_stem turns a title into a file stem, and stem_fits_title uses it to decide
 * whether a title line may stand for a file name. No state is kept between calls.
 */
#include "vault/note_reader.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/json.h"
#include "vault/file_io.h"
#include "vault/paths.h"
#include "vault/text.h"

namespace vault {
namespace {

std::string in_quotes(std::string_view text) {
  std::string out = "\"";
  out.append(text).append("\"");
  return out;
}

std::string_view file_name_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Only ".md" and ".MD" are dropped; "x.Md" keeps its ending.
std::string title_of(std::string_view path) {
  std::string_view name = file_name_of(path);
  if (name.ends_with(".md") || name.ends_with(".MD")) name.remove_suffix(3);
  return std::string(name);
}

// One code point of valid UTF-8 at `i`: its value and length.
std::pair<char32_t, std::size_t> code_point_at(std::string_view s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The lead byte alone decides the length. For the bytes C3 A9 the lead gives 3, and shifting it
  // by six and adding 0x29 gives 0xE9, length 2. A sequence cut off by the end of the text comes
  // back as one raw byte, so callers still move forward.
  std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (i + n > s.size()) return {c, 1};
  char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {cp, n};
}

// White space as the page's String.trim knows it (controls are already "_" by then).
bool is_page_space(char32_t c) {
  return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// The `title:` value as text: JSON or YAML single quotes undone, else as written.
std::optional<std::string> title_value(std::string_view front_matter) {
  auto raw = front_matter_field(front_matter, "title");
  // A lone "|" starts a YAML block whose text is on the following lines, which a one-line field
  // does not hold.
  if (!raw || *raw == "|" ) return std::nullopt;
  const std::string& v = *raw;
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    base::json parsed = base::json::parse(v, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_discarded() && parsed.is_string()) return parsed.get<std::string>();
    // A quoted value that is not a valid JSON string is returned as written, quotes included.
    return v;
  }
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') {
    std::string out;
    for (std::size_t i = 1; i + 1 < v.size(); ++i) {
      out += v[i];
      // A doubled quote stands for one, so 'it''s' becomes it's. The bound on i + 2 keeps the
      // closing quote from being taken as the second half of a pair.
      if (v[i] == '\'' && v[i + 1] == '\'' && i + 2 < v.size()) ++i;
    }
    return out;
  }
  return v;
}

// Lower-casing comes first so that any casing of the ending matches, and repeated endings all go:
// "A.md.MD" gives "a".
std::string title_key_of(std::string_view path) {
  std::string key = lower_case(file_name_of(path));
  while (key.ends_with(".md")) key.resize(key.size() - 3);
  return key;
}

// Accepts only a JSON array of strings. One item of another kind empties the whole list, and so
// does an unquoted YAML list such as [a, b], which is not JSON.
std::vector<std::string> tags_of(const std::optional<std::string>& value) {
  if (!value) return {};
  base::json parsed = base::json::parse(*value, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_array()) return {};
  std::vector<std::string> tags;
  for (const auto& item : parsed) {
    if (!item.is_string()) return {};
    tags.push_back(item.get<std::string>());
  }
  return tags;
}

// A JSON string is unquoted; anything else, a broken quoted value included, is returned as
// written.
std::string status_of(const std::optional<std::string>& value) {
  if (!value) return {};
  if (value->size() >= 2 && value->front() == '"') {
    base::json parsed = base::json::parse(*value, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_discarded() && parsed.is_string()) return parsed.get<std::string>();
  }
  return *value;
}

// A line without all of its trailing carriage returns and line feeds.
std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// Number of UTF-8 code points' bytes in the first `count` code points.
std::size_t prefix_bytes(std::string_view text, std::size_t count) {
  // Each count steps over one lead byte and its continuation bytes, so a cut at the result never
  // splits a character: "é1" with a count of 1 gives 2.
  std::size_t i = 0;
  while (i < text.size() && count > 0) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    --count;
  }
  return i;
}

// The comparison ignores ASCII case and needs the whole stem: "com1" is reserved, "COM0" and
// "COM10" are not.
bool is_reserved_device_name(std::string_view stem) {
  std::string upper(stem);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const char* n : {"CON", "PRN", "AUX", "NUL"})
    if (upper == n) return true;
  if (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
      upper[3] <= '9')
    return true;
  return false;
}

}  // namespace

base::Result<std::filesystem::path> resolve_note_file(const std::filesystem::path& vault, std::string_view rel_path) {
  auto not_found = [&] { return base::fail("Note not found: " + std::string(rel_path)); };
  // A zero byte would end the C string early, and the system calls would then see a shorter path
  // than the one given.
  if (rel_path.find('\0') != std::string_view::npos) return not_found();
  std::string root = canonical_or_empty(vault.native());
  if (root.empty()) return not_found();
  std::string joined = root + "/" + slashes_forward(rel_path);
  std::string target = canonical_or_empty(joined);
  // Comparing canonical paths refuses a link or ".." that leads out of the vault. All refusals
  // share one message, so the caller cannot tell an outside path from a missing one.
  if (!is_inside(target, root) || target == root) return not_found();
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return not_found();
  return std::filesystem::path(target);
}

// For "---\ntype: a\n---\n\nBody" the front matter is "type: a\n" and the body "Body". The closing
// line must be exactly "---"; without one, the whole text is the body. Both parts are views into
// `text`, which must outlive them.
FrontMatterSplit split_front_matter(std::string_view text) {
  std::size_t first_end;
  if (text.starts_with("---\n")) first_end = 4;
  else if (text.starts_with("---\r\n")) first_end = 5;
  else return {std::nullopt, text};
  std::size_t pos = first_end;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
    if (without_line_end(text.substr(pos, next - pos)) == "---") {
      std::string_view body = text.substr(next);
      if (body.starts_with("\n")) body.remove_prefix(1);
      return {text.substr(first_end, pos - first_end), body};
    }
    pos = next;
  }
  return {std::nullopt, text};
}

// The first matching line wins, and the key must start the line, so indented keys are not found. A
// key with nothing after its colon gives an empty string, not nullopt.
std::optional<std::string> front_matter_field(std::string_view front_matter, std::string_view key) {
  std::size_t pos = 0;
  while (pos <= front_matter.size()) {
    std::size_t nl = front_matter.find('\n', pos);
    if (nl == std::string_view::npos) nl = front_matter.size();
    std::string_view line = front_matter.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    // The colon test keeps "title" from matching a "titles:" line.
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':')
      return std::string(trim_white_space(line.substr(key.size() + 1)));
  }
  return std::nullopt;
}

base::Result<NoteInfo> read_note_info(const std::filesystem::path& vault, std::string_view rel_path) {
  auto file = TRY(resolve_note_file(vault, rel_path));
  std::string path_text(rel_path);
  struct stat st {};
  // This check gives an oversized note its own message; the same limit in the read below still
  // applies if the file grows in between.
  if (::stat(file.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kMaxNoteBytes)
    return base::fail(path_text + " is too large to read");
  auto bytes = read_whole_file(file, kMaxNoteBytes);
  if (!bytes) return base::fail("Could not read " + path_text + ": " + bytes.error());
  if (!is_valid_utf8(*bytes)) return base::fail("Could not read " + path_text + ": stream did not contain valid UTF-8");

  NoteInfo info;
  info.path = slashes_forward(rel_path);
  FrontMatterSplit split = split_front_matter(*bytes);
  // This view and split.body point into `bytes`, so the fields must be copied into `info` before
  // it goes away.
  std::string_view fm = split.front_matter.value_or(std::string_view{});
  info.title = note_title(info.path, fm);
  info.type = front_matter_field(fm, "type").value_or("note");
  info.tags = tags_of(front_matter_field(fm, "tags"));
  info.status = status_of(front_matter_field(fm, "status"));
  info.updated = front_matter_field(fm, "updated").value_or("");
  info.body = std::string(split.body);
  return info;
}

std::vector<std::string> list_vault_notes(const std::filesystem::path& vault) {
  std::vector<std::string> notes = list_markdown_notes(vault, vault);
  std::sort(notes.begin(), notes.end());
  return notes;
}

// A path match ends the search: "Ideas" picks "Ideas.md" at the top of the vault even if
// "work/Ideas.md" exists. Without the top one, "work/Ideas.md" is found by file name, and a second
// "Ideas.md" elsewhere makes the reference ambiguous, which is an error listing both paths.
base::Result<std::string> resolve_note_ref(const std::filesystem::path& vault, std::string_view reference) {
  std::string cleaned = slashes_forward(trim_white_space(reference));
  std::string_view rest = cleaned;
  while (rest.starts_with("./")) rest.remove_prefix(2);
  if (rest.empty()) return base::fail("note is required");
  const std::string key = lower_case(rest);
  const std::string key_md = key + ".md";

  std::vector<std::string> notes = list_vault_notes(vault);
  std::vector<std::string> matches;
  for (const std::string& note : notes) {
    std::string lowered = lower_case(note);
    if (lowered == key || lowered == key_md) matches.push_back(note);
  }
  if (matches.empty())
    for (const std::string& note : notes) {
      if (title_key_of(note) == key) {
        matches.push_back(note);
        continue;
      }
      // A title the file name cannot hold is in the note's title line: only a file named as
      // the page names that title can carry it, so only those are read.
      if (!stem_fits_title(title_of(note), key)) continue;
      // A note that cannot be read is passed over and does not fail the lookup.
      auto info = read_note_info(vault, note);
      if (info && lower_case(info->title) == key) matches.push_back(note);
    }

  if (matches.size() == 1) return matches.front();
  if (matches.empty())
    return base::fail("No note found matching " + in_quotes(reference) + ". Try search_notes.");
  std::string list;
  for (const std::string& m : matches) list += (list.empty() ? "" : ", ") + m;
  return base::fail(in_quotes(reference) + " matches several notes; use a full path: " + list);
}

// Builds the stem the page would give a file with this title: "a/b: c?" becomes "a_b_ c_". `tail`
// is not appended; it only reserves room, so " (2).md" with its 7 bytes leaves 248 for the stem.
std::string page_file_stem(std::string_view title, std::string_view tail) {
  std::string text = to_text_lossy(title);
  std::string cleaned;
  for (std::size_t i = 0; i < text.size();) {
    auto [cp, n] = code_point_at(text, i);
    // The test for cp < 0x80 must come before the cast, or U+013A would be cut down to 0x3A and
    // taken for a colon.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp < 0x80 && std::string_view("\\/:*?\"<>|").find(static_cast<char>(cp)) != std::string_view::npos))
      cleaned += '_';
    else
      cleaned.append(text, i, n);
    i += n;
  }
  // Trim page white space at both ends, then the leading dots.
  std::size_t begin = 0, end = cleaned.size();
  while (begin < end) {
    auto [cp, n] = code_point_at(cleaned, begin);
    if (!is_page_space(cp)) break;
    begin += n;
  }
  while (end > begin) {
    // Steps back over continuation bytes to the lead byte, since the last character may be several
    // bytes long.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(cleaned[start]) & 0xC0) == 0x80) --start;
    if (!is_page_space(code_point_at(cleaned, start).first)) break;
    end = start;
  }
  while (begin < end && cleaned[begin] == '.') ++begin;
  std::string_view stem(cleaned.data() + begin, end - begin);
  // One path component holds 255 bytes, the tail included; cut at a character boundary.
  std::size_t room = tail.size() >= 255 ? 0 : 255 - tail.size();
  std::size_t kept = 0;
  while (kept < stem.size()) {
    std::size_t n = code_point_at(stem, kept).second;
    if (kept + n > room) break;
    kept += n;
  }
  std::string out(stem.substr(0, kept));
  return out.empty() ? "Untitled" : out;
}

// Compares without regard to case, first with the plain stem and then with a numbered one, so both
// "Plan" and "plan (2)" fit the title "Plan".
bool stem_fits_title(std::string_view stem, std::string_view title) {
  const std::string lowered = lower_case(stem);
  if (lowered == lower_case(page_file_stem(title))) return true;
  // " (N)" with N from 2, no leading zero.
  if (!stem.ends_with(")")) return false;
  std::size_t open = stem.rfind(" (");
  if (open == std::string_view::npos) return false;
  // The 3 covers the space and both brackets: in "Plan (2)" the size is 8 and `open` is 4, which
  // leaves one digit.
  std::string_view digits = stem.substr(open + 2, stem.size() - open - 3);
  if (digits.empty() || digits.size() > 9 || digits.front() == '0' ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) || digits == "1")
    return false;
  // The stem is built again with the suffix as its tail, because a long title is cut shorter when
  // a number has to fit after it.
  std::string suffix = " (" + std::string(digits) + ")";
  return lowered == lower_case(page_file_stem(title, suffix + ".md") + suffix);
}

std::string note_title(std::string_view rel_path, std::string_view front_matter) {
  std::string stem = title_of(rel_path);
  auto given = title_value(front_matter);
  // A title line that does not fit the file name is ignored, so after a rename outside the page
  // the file name wins.
  return given && stem_fits_title(stem, *given) ? *given : stem;
}

// Gives a name usable as one path component, or an error when nothing is left or the name is
// reserved.
base::Result<std::string> sanitize_name(std::string_view name) {
  // Unsafe characters: the Windows-reserved punctuation and the C0 and C1 controls.
  std::string cleaned;
  cleaned.reserve(name.size());
  std::string text = to_text_lossy(name);
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F || std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos) {
      // In UTF-8 the C1 controls are C2 followed by 80 to 9F; both bytes together become a single
      // "_".
      cleaned += '_';
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      cleaned += '_';
      ++i;
    } else {
      cleaned += static_cast<char>(c);
    }
  }
  std::string_view view = trim_white_space(cleaned);
  while (view.starts_with('.')) view.remove_prefix(1);
  // The cut to 120 characters comes before the end is trimmed, because it can leave a dot or space
  // as the new last character.
  view = view.substr(0, prefix_bytes(view, 120));
  while (!view.empty() && (view.back() == '.' || view.back() == ' ')) view.remove_suffix(1);
  view = trim_white_space(view);
  if (view.empty()) return base::fail("name is empty after removing unsafe characters");
  std::string result(view);
  // Only the part before the first dot counts, so "con.txt" is refused as well.
  if (is_reserved_device_name(std::string_view(result).substr(0, result.find('.'))))
    return base::fail(in_quotes(result) + " is a reserved filename on Windows");
  return result;
}

// Pieces that sanitize_name refuses are dropped without an error, so "a//../b" gives "a" and "b":
// the empty piece and ".." both end up empty. A reserved name such as "NUL" disappears the same
// way.
std::vector<std::string> folder_segments(std::string_view folder) {
  std::vector<std::string> out;
  std::string text = slashes_forward(folder);
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t j = text.find('/', i);
    if (j == std::string::npos) j = text.size();
    if (auto piece = sanitize_name(std::string_view(text).substr(i, j - i))) out.push_back(std::move(*piece));
    i = j + 1;
  }
  return out;
}

}  // namespace vault
