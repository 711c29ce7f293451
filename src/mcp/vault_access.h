// The vault operations the MCP tools use: the note walk, the note reader, reference
// resolution, safe names and the registry's active vault (read only, never written).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace mcp {

struct NoteInfo {
  std::string title;
  std::string path;  // vault-relative, '/' separators
  std::string type;
  std::vector<std::string> tags;
  std::string status;
  std::string updated;
  std::string body;
};

// Every note's vault-relative path, sorted by bytes.
std::vector<std::string> list_vault_notes(const std::string& root);

// One note reference (path or title) to one vault-relative path.
base::Result<std::string> resolve_note_ref(const std::string& root, std::string_view ref);

// The canonical file path of a vault-relative note path inside the vault.
base::Result<std::string> resolve_note_file(const std::string& root, std::string_view rel_path);

base::Result<NoteInfo> read_note_info(const std::string& root, std::string_view rel_path);

base::Result<std::string> sanitize_name(std::string_view name);
std::vector<std::string> folder_segments(std::string_view folder);

// The registry's `active` vault when present, read without writing anything.
std::optional<std::string> registry_active_vault();

}  // namespace mcp
