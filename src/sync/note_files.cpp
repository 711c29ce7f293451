/*
 * Puts note files into the vault folder and works out the paths and texts they get. free_note_path
 * turns a taken path into a numbered one, while write_note_atomic and move_note_file go through
 * make_note_folders, which resolves each folder and refuses one outside the vault; both then build
 * the target from the canonical folder it returns. None of these calls check_remote_note_path, so
 * a path from the service has to pass it first. The two text builders only return strings, and the
 * index is changed by write_and_index_note alone, after its write has succeeded.
 */
#include "sync/note_files.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/json.h"
#include "crypto/random.h"
#include "vault/atomic_file.h"
#include "vault/paths.h"
#include "vault/text.h"

namespace sync_core {
namespace {

namespace fs = std::filesystem;

std::string os_text(int err) { return std::strerror(err); }

// Code points of valid UTF-8 (the paths here are always valid).
std::size_t char_count(std::string_view s) {
  // UTF-8 continuation bytes have the form 10xxxxxx, so counting all other bytes counts
  // characters: the two bytes C3 A9 count once.
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string unicode_escape(unsigned c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%x}", c);
  return buf;
}

// Escapes quotes, backslashes and control characters, so a path with a line break in it still
// gives a message on one line.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += unicode_escape(c);
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      // U+0080 to U+009F are encoded as C2 and a byte equal to the code point, so the second byte
      // is the number to print: C2 85 gives 85. The extra increment skips that byte.
      out += unicode_escape(static_cast<unsigned char>(s[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

// Refuses the control characters that quoted() escapes, the two-byte ones included, and
// punctuation that Windows forbids in file names. Slash and backslash are not looked for: the
// caller splits at the one and has already refused the other.
bool unsafe_character(std::string_view seg) {
  for (std::size_t i = 0; i < seg.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(seg[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < seg.size() && static_cast<unsigned char>(seg[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(seg[i + 1]) <= 0x9F)
      return true;
    if (std::strchr("<>:\"|?*", c) && c != 0) return true;
  }
  return false;
}

// Compares only what stands before the first dot, in capitals, because Windows reserves these
// names with an extension too: con.md and com1.old.md are refused, while COM0 and COM10 pass.
bool reserved_device_name(std::string_view seg) {
  std::string base(seg.substr(0, seg.find('.')));
  for (char& c : base)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  if (base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' && base[3] <= '9')
    return true;
  return false;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// lstat looks at a link itself, so a link whose target is missing still counts as existing.
bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// The temporary name of a target: ".{name}.tv-sync.tmp", the name shortened to fit.
std::string temp_name(std::string_view name) { return fit_name("", "." + std::string(name), ".tv-sync.tmp"); }

}  // namespace

// Tests the path as a whole, then segment by segment, and reports the first rule broken. Two rules
// spare the file name: the one on a final dot or space, and the one on the attachments folder,
// which also looks at the first segment only. So attachments.md passes and Attachments/a.md does
// not.
std::optional<std::string> check_remote_note_path(std::string_view path) {
  auto unsafe = [&](std::string_view reason) {
    return "unsafe note path " + quoted(path) + ": " + std::string(reason);
  };
  if (path.empty() || path.size() > 400) return unsafe("empty or too long");
  if (!vault::lower_case(path).ends_with(".md")) return unsafe("not a .md file");
  if (path.front() == '/' || path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos)
    return unsafe("absolute or backslash path");
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    std::size_t slash = path.find('/', start);
    bool last = slash == std::string_view::npos;
    std::string_view seg = path.substr(start, last ? std::string_view::npos : slash - start);
    // A doubled slash gives an empty segment, which must be caught before front() is called. The
    // dot test covers ".", ".." and hidden names at once.
    if (seg.empty() || seg.front() == '.') return unsafe("empty, relative or hidden segment");
    // Both limits are needed: 100 characters of three bytes each are within 150 characters but
    // make 300 bytes.
    if (char_count(seg) > kMaxSegmentChars || seg.size() > kMaxSegmentBytes || unsafe_character(seg))
      return unsafe("unsafe characters or segment too long");
    if (!last && (seg.back() == '.' || seg.back() == ' ')) return unsafe("folder name ends with dot or space");
    if (reserved_device_name(seg)) return unsafe("reserved name");
    if (first && !last && ascii_iequal(seg, "attachments")) return unsafe("reserved folder");
    if (last) break;
    first = false;
    start = slash + 1;
  }
  return std::nullopt;
}

// Drops characters from the end of the stem until both limits hold; the suffix is never cut. The
// prefix is not measured, so it should hold only whole folders with their closing slash. With the
// 7-byte suffix " (2).md" the stem may keep 143 characters, or 62 if each takes four bytes (248 +
// 7 = 255).
std::string fit_name(std::string_view prefix, std::string_view stem, std::string_view suffix) {
  std::size_t suffix_chars = char_count(suffix);
  std::size_t keep = stem.size();
  auto fits = [&](std::size_t n) {
    return n + suffix.size() <= kMaxSegmentBytes && char_count(stem.substr(0, n)) + suffix_chars <= kMaxSegmentChars;
  };
  while (keep > 0 && !fits(keep)) {
    // stem[keep] is the first byte left out. While that is a continuation byte the cut would split
    // a character, so it moves further left.
    --keep;
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;  // a character boundary
  }
  std::string out(prefix);
  out.append(stem.substr(0, keep)).append(suffix);
  return out;
}

// When a/Plan.md is taken, a/Plan (2).md is tried, then a/Plan (3).md, each through fit_name so
// that a long stem gives way to the number. Nothing is reserved: the answer describes the moment
// of the check.
std::string free_note_path(const LocalIndex& index, const fs::path& vault, const std::string& path,
                           const std::string& id) {
  if (!path_in_use(index, vault, path, id)) return path;
  SplitPath split = split_note_path(path);
  for (int n = 2; n <= 999; ++n) {
    std::string candidate = fit_name(split.folder_prefix, split.stem, " (" + std::to_string(n) + ").md");
    if (!path_in_use(index, vault, candidate, id)) return candidate;
  }
  std::string suffix = crypto::random_hex(4).value_or("00000000");
  return fit_name(split.folder_prefix, split.stem, " (" + suffix + ").md");
}

// Walks down from the vault and ignores what follows the last slash, so a path without a slash
// returns the vault itself. Each level is resolved and tested before the next is made beneath it;
// a linked folder leading outside thus stops the walk before anything is created there. Folders
// made before a failure stay.
base::Result<fs::path> make_note_folders(const fs::path& vault, std::string_view path) {
  fs::path current = vault;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) break;
    fs::path next = current / std::string(path.substr(start, slash - start));
    // EEXIST is accepted because another process may create the folder between the two calls.
    if (!exists_no_follow(next) && ::mkdir(next.c_str(), 0777) != 0 && errno != EEXIST)
      return base::fail("cannot create folder: " + os_text(errno));
    std::string canonical = vault::canonical_or_empty(next.native());
    if (canonical.empty()) return base::fail(os_text(errno));
    if (!vault::is_inside(canonical, vault.native())) return base::fail("folder resolves outside the vault");
    current = canonical;
    start = slash + 1;
  }
  return current;
}

base::Status write_note_atomic(const fs::path& vault, const std::string& path, std::string_view text) {
  fs::path folder = TRY(make_note_folders(vault, path));
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  fs::path target = folder / name;
  struct stat st {};
  // A final link is accepted if it resolves inside the vault; one that cannot be resolved or leads
  // elsewhere is refused before anything is written.
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::string real = vault::canonical_or_empty(target.native());
    if (real.empty() || !vault::is_inside(real, vault.native()))
      return base::fail("cannot update " + path + ": the file is a link leading out of the vault");
  }
  bool renaming = false;
  // This gate lets every rename run and only records that the write got that far: an earlier error
  // reads "cannot write", a later one "cannot update".
  auto gate = [&](const std::function<void()>& rename) {
    renaming = true;
    rename();
    return true;
  };
  auto written = vault::write_file_atomic_gated(target, text, temp_name(name), gate, {});
  if (!written)
    return base::fail((renaming ? "cannot update " : "cannot write ") + path + ": " + written.error());
  return {};
}

base::Status write_and_index_note(const fs::path& vault, LocalIndex& index, const std::string& id,
                                  const std::string& path, std::string text) {
  TRY_VOID(write_note_atomic(vault, path, text));
  struct stat st {};
  FileStamp stamp;
  // The two times stay 0, so this stamp does not equal one that carries the file's real times. If
  // stat fails, the whole stamp stays zero and the note is indexed all the same.
  if (::stat((vault / path).c_str(), &st) == 0) {
    stamp.dev = st.st_dev;
    stamp.ino = st.st_ino;
    stamp.size = st.st_size;
  }
  local_index_insert(index, id, path, std::move(text), stamp);
  return {};
}

base::Status move_note_file(const fs::path& vault, const std::string& from, const std::string& to) {
  fs::path folder = TRY(make_note_folders(vault, to));
  fs::path target = folder / to.substr(to.rfind('/') == std::string::npos ? 0 : to.rfind('/') + 1);
  fs::path source = vault / from;
  auto fail = [&](int err) { return base::fail("cannot move " + from + " to " + to + ": " + os_text(err)); };
  // With RENAME_NOREPLACE the kernel tests for an existing target and moves the file in one step,
  // so a file that appears meanwhile is not overwritten.
  if (::syscall(SYS_renameat2, AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err == EEXIST) {
    // A file system that folds case finds the note itself under its new name.
    struct stat a {}, b {};
    // Equal device and inode mean that both names reach one file, as when Note.md becomes note.md;
    // only then is a plain rename used. Another file at the target keeps the EEXIST error.
    if (::lstat(source.c_str(), &a) == 0 && ::lstat(target.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino) {
      if (::rename(source.c_str(), target.c_str()) == 0) return {};
      err = errno;
    }
  }
  return fail(err);
}

// Copies the text in pieces, replacing whole lines and leaving their endings to the next piece.
// With new id b and title T, the lines "id: a" and "tags: x" become "id: b", "title: "T"" and
// "tags: x". Without a leading block the text comes back unchanged.
std::string conflict_copy_text(std::string_view text, const std::string& new_id,
                               const std::optional<std::string>& title) {
  std::string out;
  // Everything in the source before this offset has been copied or replaced already.
  std::size_t copied = 0;
  const std::string title_line = title ? "title: " + base::dump_json(base::json(*title)) : std::string();
  bool has_title = false;
  // This needs its own pass, because a title line may come after the id line, where the decision
  // to insert one is made.
  for (const BlockLine& line : leading_block(text))
    if (text.substr(line.begin, line.end - line.begin).starts_with("title:")) has_title = true;
  bool title_placed = !title;
  for (const BlockLine& line : leading_block(text)) {
    std::string_view content = text.substr(line.begin, line.end - line.begin);
    if (content.starts_with("id:")) {
      out.append(text.substr(copied, line.begin - copied)).append("id: ").append(new_id);
      copied = line.end;
      if (!title_placed && !has_title) {
        // The inserted title takes the id line's own kind of ending; the original ending, still
        // uncopied, then closes the title line.
        std::string_view ending = text.substr(line.end, 2) == "\r\n" ? "\r\n" : "\n";
        out.append(ending).append(title_line);
        title_placed = true;
      }
    } else if (title && content.starts_with("title:")) {
      out.append(text.substr(copied, line.begin - copied)).append(title_line);
      copied = line.end;
      title_placed = true;
    }
  }
  out.append(text.substr(copied));
  return out;
}

std::string trashed_note_text(std::string_view text, std::string_view folder_prefix, std::string_view timestamp) {
  std::size_t first_end = text.find('\n');
  std::string_view first = text.substr(0, first_end);
  if (first.ends_with('\r')) first.remove_suffix(1);
  // Without a line break there is no second line, and first_end + 1 would wrap round to 0.
  if (first != "---" || first_end == std::string_view::npos) return std::string(text);
  std::size_t pos = first_end + 1;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line == "---") {
      // pos is still the start of the closing "---" line, so the new lines go in just before it. A
      // prefix of Work/Old/ is stored as "Work/Old", and an empty one as an empty string.
      std::string folder(folder_prefix);
      if (folder.ends_with('/')) folder.pop_back();
      std::string out(text.substr(0, pos));
      out.append("trashedAt: ").append(timestamp).append("\n");
      out += "originalFolder: " + base::dump_json(base::json(folder)) + "\n";
      out.append(text.substr(pos));
      return out;
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return std::string(text);
}

base::Status delete_note_file(const fs::path& vault, const std::string& path) {
  // unlink removes a final link itself, not the file it points to.
  if (::unlink((vault / path).c_str()) != 0 && errno != ENOENT)
    return base::fail("cannot delete " + path + ": " + os_text(errno));
  return {};
}

}  // namespace sync_core
