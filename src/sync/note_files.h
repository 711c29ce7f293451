// Note files the pull writes: the rules a path from the service must pass, the choice of a
// free path, names kept within the file system's limits, and confined atomic writes, moves
// and removals. Paths are vault-relative with "/".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "sync/local_index.h"

namespace sync_core {

// Longest segment the engine makes or accepts: 150 characters and 255 bytes.
inline constexpr std::size_t kMaxSegmentChars = 150;
inline constexpr std::size_t kMaxSegmentBytes = 255;

// nullopt, or "unsafe note path {quoted}: {reason}".
std::optional<std::string> check_remote_note_path(std::string_view path);

// `prefix` + `stem` + `suffix`, with the stem shortened at a character boundary so the last
// segment keeps within the segment limits.
std::string fit_name(std::string_view prefix, std::string_view stem, std::string_view suffix);

// `path` when it is free for `id`, else the first free "{stem} (n).md", n = 2..999, else
// "{stem} ({8 hex}).md".
std::string free_note_path(const LocalIndex& index, const std::filesystem::path& vault, const std::string& path,
                           const std::string& id);

// Creates the folders of `path` one at a time, each confined to the vault; returns the
// canonical folder reached. Errors: "cannot create folder: {}", the system's text,
// "folder resolves outside the vault".
base::Result<std::filesystem::path> make_note_folders(const std::filesystem::path& canonical_vault,
                                                      std::string_view path);

// Writes the whole text through `.{name}.tv-sync.tmp` and a rename. Never writes through a
// final link that leads out of the vault.
base::Status write_note_atomic(const std::filesystem::path& canonical_vault, const std::string& path,
                               std::string_view text);

base::Status write_and_index_note(const std::filesystem::path& canonical_vault, LocalIndex& index,
                                  const std::string& id, const std::string& path, std::string text);

// Moves a note file to a path where nothing is (never replacing a file; a case-only change
// of one file's name is allowed).
base::Status move_note_file(const std::filesystem::path& canonical_vault, const std::string& from,
                            const std::string& to);

// A conflict copy's text: every `id:` line of the leading block (as the scan reads it, so an
// unclosed block runs to the end) becomes "id: {new_id}", line endings kept.
// With `title`, the copy's title line: every `title:` line of the block becomes it, or, when
// there is none, it follows the first `id:` line.
std::string conflict_copy_text(std::string_view text, const std::string& new_id,
                               const std::optional<std::string>& title = std::nullopt);

// The text moved to the trash: `trashedAt` and `originalFolder` end a closed front matter;
// any other text is unchanged.
std::string trashed_note_text(std::string_view text, std::string_view folder_prefix, std::string_view timestamp);

// Removes the file; a missing one counts as removed. Error: "cannot delete {}: {}".
base::Status delete_note_file(const std::filesystem::path& canonical_vault, const std::string& path);

}  // namespace sync_core
