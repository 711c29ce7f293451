// The vault's sync state `.tovalmere/sync.json`: device identifier, change-feed cursor and
// what was last agreed with the service for every synced note. Pure functions over files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "base/result.h"
#include "vault/atomic_file.h"

namespace sync_core {

struct NoteState {
  std::string blob_id;
  std::uint64_t rev = 0;
  std::string hash;
  std::string path;
  bool deleted = false;
  bool operator==(const NoteState&) const = default;
};

struct SyncState {
  std::uint8_t version = 1;
  std::string device_id;
  std::uint64_t cursor = 0;
  std::map<std::string, NoteState> notes;  // byte order of note identifiers
};

// The file's exact text: two-space indentation, fixed key order, no final line feed.
std::string sync_state_json(const SyncState& state);

// Parses the file's text; the error is the reader's description.
base::Result<SyncState> parse_sync_state(std::string_view text);

// The vault's state; a new one (fresh device id, cursor 0) when the file is missing. Errors:
// "cannot read sync state: {}", "sync state is damaged: {}". `text_read` receives the file's
// text when there was one (empty otherwise).
base::Result<SyncState> load_sync_state(const std::filesystem::path& canonical_vault,
                                        std::string* text_read = nullptr);

// Writes `sync.json.tmp` and renames it over `sync.json` (through `gate` when given). The
// error is the system's text alone, or `called_off_text` when the gate refused.
base::Status write_sync_state(const SyncState& state, const std::filesystem::path& canonical_vault,
                              const vault::RenameGate& gate = {}, std::string_view called_off_text = {});
// The same with the text `sync_state_json` made.
base::Status write_sync_state_text(const std::string& text, const std::filesystem::path& canonical_vault,
                                   const vault::RenameGate& gate = {}, std::string_view called_off_text = {});

}  // namespace sync_core
