/*
 * Loads one listed note for whole-vault scans, opening ordinary files directly and handing
 * symbolic links to read_note_info. The text is read to its end and must pass the size and UTF-8
 * checks before the front matter is split off; a failure up to that point yields nullopt.
 */
#include "mcp/note_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/json.h"
#include "vault/text.h"

namespace mcp {
namespace {

// The reader's rules for the fields the scans use.
std::vector<std::string> tags_of(std::string_view front) {
  const auto value = vault::front_matter_field(front, "tags");
  if (!value) return {};
  const base::json parsed = base::json::parse(*value, nullptr, false);
  if (!parsed.is_array()) return {};
  std::vector<std::string> tags;
  for (const auto& t : parsed) {
    // One entry that is not a string drops the whole list: ["a", 1] gives no tags.
    if (!t.is_string()) return {};
    tags.push_back(t.get<std::string>());
  }
  return tags;
}

}  // namespace

std::optional<vault::NoteInfo> read_listed_note(const std::string& root, const std::string& rel_path) {
  const std::string file = root + "/" + rel_path;
  // O_NOFOLLOW makes a link fail with ELOOP, handled below. O_NONBLOCK keeps the open from waiting
  // on a FIFO, which the S_ISREG test then refuses.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno != ELOOP) return std::nullopt;
    auto note = vault::read_note_info(root, rel_path);  // a link: confined by canonical path
    return note ? std::optional(std::move(*note)) : std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > vault::kMaxNoteBytes) {
    ::close(fd);
    return std::nullopt;
  }
  // The spare byte lets the read that reports end of file run without growing the buffer.
  std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == text.size()) text.resize(text.size() + 4096 + text.size() / 2);
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      if (n < 0) return std::nullopt;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  // Checked again because the file may have grown since fstat.
  if (got > vault::kMaxNoteBytes || !vault::is_valid_utf8(text)) return std::nullopt;

  vault::NoteInfo note;
  note.path = rel_path;
  const auto split = vault::split_front_matter(text);
  note.title = vault::note_title(rel_path, split.front_matter.value_or(std::string_view{}));
  note.tags = tags_of(split.front_matter.value_or(std::string_view{}));
  note.body = std::string(split.body);
  return note;
}

}  // namespace mcp
