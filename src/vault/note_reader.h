// The core's own reading of note files (for the MCP server), note references, and the
// cleaning of names from outside input into safe file and folder names. Tolerant: a front
// matter it does not understand falls back to defaults and is never an error. Pure
// functions; thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vault {

struct NoteInfo {
  std::string title;  // by `note_title`: the file name without ".md", or its `title:` line
  std::string path;   // vault-relative, `/` separators
  std::string type;   // "note" when absent
  std::vector<std::string> tags;
  std::string status;
  std::string updated;
  std::string body;
};

inline constexpr std::uint64_t kMaxNoteBytes = 16 * 1024 * 1024;

// The canonical file of a note inside the canonical vault folder, or "Note not found: {}".
base::Result<std::filesystem::path> resolve_note_file(const std::filesystem::path& vault, std::string_view rel_path);

// Reads one note file: "Note not found: {}", "{} is too large to read", "Could not read {}: {}".
base::Result<NoteInfo> read_note_info(const std::filesystem::path& vault, std::string_view rel_path);

// The text between the "---" lines and the text after them; no front matter gives an empty
// front matter and the whole text as body.
struct FrontMatterSplit {
  std::optional<std::string_view> front_matter;
  std::string_view body;
};
FrontMatterSplit split_front_matter(std::string_view text);

// The value of the first "key:" line of the front matter, trimmed; absent when none.
std::optional<std::string> front_matter_field(std::string_view front_matter, std::string_view key);

// Every note of the vault, sorted by path bytes.
std::vector<std::string> list_vault_notes(const std::filesystem::path& vault);

// One note's vault-relative path for a path or title reference.
base::Result<std::string> resolve_note_ref(const std::filesystem::path& vault, std::string_view reference);

// The page's file name (without ".md") for a note titled `title`: unsafe characters and
// controls as "_", blanks trimmed, leading dots removed, at most 255 bytes with `tail` (the
// collision suffix and ".md"), "Untitled" when nothing is left.
std::string page_file_stem(std::string_view title, std::string_view tail = ".md");

// Whether `stem` is what the page names a note titled `title`, optionally with a collision
// suffix " (N)", ignoring letter case as the page compares paths.
bool stem_fits_title(std::string_view stem, std::string_view title);

// A note file's title: the `title:` value of its front matter when the file name is what the
// page gives that title, else the file name without ".md" / ".MD". The rule the page reads by.
std::string note_title(std::string_view rel_path, std::string_view front_matter);

// A title or folder name made safe as a file or folder name.
base::Result<std::string> sanitize_name(std::string_view name);

// The cleaned folder names of a folder text; pieces that cannot be cleaned are dropped.
std::vector<std::string> folder_segments(std::string_view folder);

}  // namespace vault
