/*
 * Turns the Markdown files of a vault into an index of notes, keyed by the identifier in their
 * leading block, and keeps it in step while files move. A scan lists the files, reads them with a
 * size limit and a UTF-8 check, and takes the identifier from the text; a file that yields no
 * usable note ends up in the notices and the skipped set. A second scan can take over texts from
 * an earlier index when the stamps show no change. Notes are held by identifier and, in parallel,
 * by lower-cased path, so both maps have to change together.
 */
#include "sync/local_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "crypto/blob.h"
#include "vault/paths.h"
#include "vault/text.h"

namespace sync_core {
namespace {

namespace fs = std::filesystem;

// The status change time is kept beside the modification time, because a program can set the
// latter back but not the former.
FileStamp stamp_of(const struct stat& st) {
  FileStamp s;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime_ns = std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  s.ctime_ns = std::int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return s;
}

// Uses the system clock, since the result is compared with file timestamps.
std::int64_t wall_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A change within this long of a reading may share its timestamps; such a reading is not reused.
constexpr std::int64_t kRacyNs = 2'000'000'000;


// Works on bytes: C2 85 is a control character, while C2 A0, the no-break space, is not.
bool has_control_character(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < s.size()) {
      auto d = static_cast<unsigned char>(s[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return true;
    }
  }
  return false;
}

std::string_view trim_ascii_and_unicode(std::string_view s) { return vault::trim_white_space(s); }

}  // namespace

// Returns the lines between the opening and closing "---" as byte ranges without line ends. For
// "---\nid: a\n---\n" that is the single range 4 to 9. If the closing line is missing, the lines
// up to the end of the text count.
std::vector<BlockLine> leading_block(std::string_view text) {
  std::vector<BlockLine> lines;
  std::size_t pos;
  if (text.starts_with("---\n")) pos = 4;
  else if (text.starts_with("---\r\n")) pos = 5;
  else return lines;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::size_t content_end = end > pos && text[end - 1] == '\r' ? end - 1 : end;
    if (text.substr(pos, content_end - pos) == "---") break;
    if (nl == std::string_view::npos && pos == text.size()) break;  // nothing after the last line feed
    lines.push_back({pos, content_end});
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return lines;
}

// Takes the first usable "id:" line that starts at the margin. A value that is empty, over 200
// bytes or holds control characters is passed over, and a later line may still supply one.
std::optional<std::string> find_note_id(std::string_view text) {
  for (const BlockLine& line : leading_block(text)) {
    std::string_view l = text.substr(line.begin, line.end - line.begin);
    if (!l.starts_with("id:")) continue;
    std::string_view value = trim_ascii_and_unicode(l.substr(3));
    if (value.empty() || value.size() > 200 || has_control_character(value)) continue;
    return std::string(value);
  }
  return std::nullopt;
}

namespace {

// Reads `full`, a regular file whose status `st` was just taken: the size is checked before
// opening, and the opened file must be that one.
FileReading read_regular_file(const std::string& full, const struct stat& st) {
  FileReading r;
  r.stamp = stamp_of(st);
  if (static_cast<std::uint64_t>(st.st_size) > kMaxNoteBytes) {
    r.outcome = FileReading::Outcome::TooLarge;
    return r;
  }
  // O_NONBLOCK keeps the open from hanging if a FIFO has taken the file's place since its status
  // was read.
  int fd = ::open(full.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return r;
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != st.st_dev ||
      opened.st_ino != st.st_ino) {
    ::close(fd);
    return r;
  }
  // From here on the stamp describes the opened file, taken before its content is read.
  r.stamp = stamp_of(opened);
  std::string text;
  // The spare byte lets the end of file be seen without growing: 100 bytes get a buffer of 101,
  // and the read after the hundredth byte returns 0.
  text.resize(static_cast<std::size_t>(opened.st_size) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == text.size()) {
      // The buffer grows to at most one byte over the limit. Filling that byte proves the file too
      // large, even if it grew after the size check.
      if (text.size() > kMaxNoteBytes) break;
      text.resize(std::min(text.size() * 2, kMaxNoteBytes + 1));
    }
    ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return r;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got > kMaxNoteBytes) {
    r.outcome = FileReading::Outcome::TooLarge;
    return r;
  }
  text.resize(got);
  if (!vault::is_valid_utf8(text)) return r;
  r.text = std::move(text);
  r.outcome = FileReading::Outcome::Read;
  return r;
}

}  // namespace

FileReading read_note_file(const std::string& full) {
  FileReading r;
  struct stat st {};
  if (::stat(full.c_str(), &st) != 0) {
    // Only ENOENT counts as missing. The pull treats a missing file as gone, which a mere lack of
    // access must not trigger.
    r.outcome = errno == ENOENT ? FileReading::Outcome::Missing : FileReading::Outcome::Unreadable;
    return r;
  }
  // Only regular files are opened: a FIFO or a device would block or never end.
  if (!S_ISREG(st.st_mode)) return r;
  return read_regular_file(full, st);
}

// Reuse needs both `reuse` and `earlier`, and it moves texts and hashes out of `earlier`.
LocalIndex scan_local_notes(const fs::path& vault_folder, ScanCache* record, const ScanCache* reuse,
                            LocalIndex* earlier) {
  LocalIndex index;
  const std::string root = vault_folder.native();
  std::vector<std::string> paths = vault::list_markdown_notes(vault_folder, vault_folder);
  // With a fixed order, the same file wins on each scan when two carry one identifier.
  std::sort(paths.begin(), paths.end());
  index.paths.reserve(paths.size());
  if (record) record->files.reserve(paths.size());
  for (const std::string& p : paths) {
    auto notice = [&](std::string_view reason) {
      index.notices.push_back(p + std::string(reason));
      index.skipped.insert(vault::lower_case(p));
    };
    // The walk enters only folders inside the vault, so a file that is no link is inside.
    std::string canonical = root + "/" + p;
    struct stat lst {};
    // If lstat fails, the path is treated like a link, and resolving it decides whether it can be
    // used.
    bool linked = ::lstat(canonical.c_str(), &lst) != 0 || S_ISLNK(lst.st_mode);
    if (linked) {
      canonical = vault::canonical_or_empty(canonical);
      if (canonical.empty() || !vault::is_inside(canonical, root)) {
        notice(": outside the vault or unreadable");
        continue;
      }
    }
    // A file that is no link: its own status serves for reuse and reading (one call fewer).
    auto status_now = [&](struct stat& st) {
      if (!linked) {
        st = lst;
        return true;
      }
      return ::stat(canonical.c_str(), &st) == 0;
    };
    std::string text, hash;
    FileStamp stamp;
    LocalNote* taken = nullptr;
    std::string taken_id;
    std::int64_t read_at = 0;
    if (reuse && earlier) {
      auto it = reuse->files.find(p);
      struct stat st {};
      // Equal stamps are not enough: the reading must also lie more than two seconds after the
      // last change. A file changed at second 10 and read at 11 is read again; one read at 13 can
      // be reused.
      if (it != reuse->files.end() && status_now(st) && stamp_of(st) == it->second.stamp &&
          it->second.read_at_ns - std::max(it->second.stamp.mtime_ns, it->second.stamp.ctime_ns) > kRacyNs) {
        auto note = earlier->notes.find(it->second.id);
        // The pull may have moved or refreshed the note since, so the index must still show the
        // same path and stamp.
        if (note != earlier->notes.end() && note->second.path == p && note->second.stamp == it->second.stamp) {
          taken = &note->second;
          taken_id = note->first;
          read_at = it->second.read_at_ns;
        }
      }
    }
    if (taken) {
      text = std::move(taken->text);
      hash = std::move(taken->hash);
      stamp = taken->stamp;
    } else {
      // Taken before the read, so a change made during it carries a later time and rules out
      // reuse.
      read_at = wall_ns();
      FileReading reading;
      if (linked) reading = read_note_file(canonical);
      else if (S_ISREG(lst.st_mode)) reading = read_regular_file(canonical, lst);
      if (reading.outcome == FileReading::Outcome::TooLarge) {
        notice(": too large to sync");
        continue;
      }
      if (reading.outcome != FileReading::Outcome::Read) {
        notice(": unreadable");
        continue;
      }
      text = std::move(reading.text);
      stamp = reading.stamp;
      hash = crypto::content_hash(text);
    }
    // A reading taken over is of the note the earlier scan found in that very text.
    std::optional<std::string> id = taken ? std::optional(taken_id) : find_note_id(text);
    if (!id) {
      notice(": no note id yet");
      continue;
    }
    if (index.notes.contains(*id)) {
      notice(": duplicate note id");
      continue;
    }
    if (record) record->files.insert_or_assign(p, ScanCache::Entry{stamp, *id, read_at});
    index.paths.insert_or_assign(vault::lower_case(p), *id);
    // Gives the identifier away, so it has to follow the two lines that copy it.
    index.notes.try_emplace(std::move(*id), LocalNote{p, std::move(text), std::move(hash), stamp});
  }
  return index;
}

void local_index_insert(LocalIndex& index, const std::string& id, const std::string& path, std::string text,
                        FileStamp stamp) {
  // Frees the old path first; otherwise it would still count as taken after a move.
  if (auto it = index.notes.find(id); it != index.notes.end()) index.paths.erase(vault::lower_case(it->second.path));
  std::string hash = crypto::content_hash(text);
  index.notes[id] = LocalNote{path, std::move(text), std::move(hash), stamp};
  index.paths[vault::lower_case(path)] = id;
}

// Does nothing for an unknown id. The path entry goes first, because its key comes from the note.
void local_index_remove(LocalIndex& index, const std::string& id) {
  auto it = index.notes.find(id);
  if (it == index.notes.end()) return;
  index.paths.erase(vault::lower_case(it->second.path));
  index.notes.erase(it);
}

// A note's own path does not count as in use for itself. Case is ignored among indexed and skipped
// files, so "Plan.md" blocks "plan.md". The final lstat finds files the index does not know.
bool path_in_use(const LocalIndex& index, const fs::path& vault, const std::string& path, const std::string& id) {
  std::string lower = vault::lower_case(path);
  if (auto it = index.paths.find(lower); it != index.paths.end()) return it->second != id;
  if (index.skipped.contains(lower)) return true;
  struct stat st {};
  return ::lstat((vault / path).c_str(), &st) == 0;
}

// "work/Plan.md" gives the prefix "work/" and the stem "Plan". Without a slash the prefix is
// empty, and an ending such as ".Md" stays in the stem.
SplitPath split_note_path(std::string_view path) {
  SplitPath out;
  std::size_t slash = path.rfind('/');
  std::string_view name = path;
  if (slash != std::string_view::npos) {
    out.folder_prefix = std::string(path.substr(0, slash + 1));
    name = path.substr(slash + 1);
  }
  if (name.ends_with(".md") || name.ends_with(".MD")) name.remove_suffix(3);
  out.stem = std::string(name);
  return out;
}

}  // namespace sync_core
