// The local scan: every note file of the vault read into an index keyed by note identifier,
// with the files that could not be indexed set aside, and the index's queries.
//
// Pure functions over the file system; an index belongs to one thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sync_core {

inline constexpr std::size_t kMaxNoteBytes = 8'388'608;

// Which file was read, and when it last changed: decides whether a file is still the one
// scanned (device and inode) and whether its reading can be reused (all of it).
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

struct LocalNote {
  std::string path;  // vault-relative, "/" separators
  std::string text;
  std::string hash;
  FileStamp stamp;
};

struct LocalIndex {
  std::map<std::string, LocalNote> notes;                 // by note identifier
  std::unordered_map<std::string, std::string> paths;     // lower-cased path -> identifier
  std::set<std::string> skipped;                          // lower-cased paths
  std::vector<std::string> notices;
};

// What an earlier scan of the same run read, so a later scan may take over the reading of a
// file that did not change since (the text itself is taken from the earlier index).
struct ScanCache {
  struct Entry {
    FileStamp stamp;
    std::string id;
    std::int64_t read_at_ns = 0;
  };
  std::unordered_map<std::string, Entry> files;  // by vault-relative path
};

// One line of a leading block: where its text starts and ends (without the line ending).
struct BlockLine {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The lines of the front-matter block: after a first line "---", up to the next "---" line,
// or to the end of the text when none closes it. Empty when the text has no such first line.
std::vector<BlockLine> leading_block(std::string_view text);

// The note identifier the scan finds in a file's text, if any.
std::optional<std::string> find_note_id(std::string_view text);

// Scans the canonical vault folder; `record` receives this scan's readings. With `reuse`, the
// text of a file unchanged since the earlier scan is moved out of `earlier` (which that scan
// made and the caller has no more use for) instead of being read again.
LocalIndex scan_local_notes(const std::filesystem::path& canonical_vault, ScanCache* record = nullptr,
                            const ScanCache* reuse = nullptr, LocalIndex* earlier = nullptr);

void local_index_insert(LocalIndex& index, const std::string& id, const std::string& path, std::string text,
                        FileStamp stamp = {});
void local_index_remove(LocalIndex& index, const std::string& id);

// Whether `path` is taken for note `id`: by another indexed note, a skipped file, or
// anything on disk (a note's own path is free for it).
bool path_in_use(const LocalIndex& index, const std::filesystem::path& vault, const std::string& path,
                 const std::string& id);

struct SplitPath {
  std::string folder_prefix;  // up to and including the last "/"
  std::string stem;           // the file name without a final ".md" or ".MD"
};
SplitPath split_note_path(std::string_view path);

// The file's stamp and whole text when it is a regular file of at most 8 MiB of UTF-8.
struct FileReading {
  enum class Outcome { Read, Missing, Unreadable, TooLarge } outcome = Outcome::Unreadable;
  FileStamp stamp;
  std::string text;
};
FileReading read_note_file(const std::string& full_path);

}  // namespace sync_core
