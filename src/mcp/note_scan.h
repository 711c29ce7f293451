// Reading every note of a vault walk, for the tools that scan the whole vault (search_notes,
// get_backlinks). Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>

#include "vault/note_reader.h"

namespace mcp {

// The title, path, tags and body of a note the walk listed; nothing when it cannot be read
// (missing, too large, not UTF-8, outside the vault). The walk only enters folders inside
// the vault, so a note that is not itself a link is opened directly; a link goes through
// the reader's full canonical check. Type, status and updated are left empty.
std::optional<vault::NoteInfo> read_listed_note(const std::string& root, const std::string& rel_path);

}  // namespace mcp
