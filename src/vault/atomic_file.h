// Crash-safe file replacement shared by every writer of the core (notes, registry, sync
// state, MCP appends).
//
// The bytes go to a fresh temporary file in the target's folder (a dot name that never ends
// in ".md", so no listing takes it for a note), created with O_EXCL | O_NOFOLLOW, flushed to
// disk and renamed over the target. A crash leaves either the old file or the new one, never
// a half-written file under the real name. Thread-safe; concurrent writers of one target are
// last-writer-wins.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/result.h"

namespace vault {

// Writes `bytes` to `path` atomically. An existing target keeps its permission bits; a new
// file gets 0666 under the umask. When `path` is a link, the file it leads to is replaced
// and the link stays. The parent folder must exist. The error is the system's description
// of the failure, without a prefix; on failure the temporary file is gone.
// A file format that names its temporary file (`sync_account.json.tmp`) passes that name:
// a stale one left by a crash is removed first, and it is still created afresh.
base::Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                               std::string_view fixed_temp_name = {});

// Called with the rename once the temporary file is flushed: runs it (under whatever lock the
// caller needs) and answers true, or answers false to call the write off.
using RenameGate = std::function<bool(const std::function<void()>& rename)>;

// The same, with the rename going through `gate`; when the gate calls it off the temporary
// file is removed and the error is `called_off_text`.
base::Status write_file_atomic_gated(const std::filesystem::path& path, std::string_view bytes,
                                     std::string_view fixed_temp_name, const RenameGate& gate,
                                     std::string_view called_off_text);

// Whether `name` is a temporary file name of this writer: "." + file name + "." + 16 lower-case
// hex digits + ".tmp".
bool is_atomic_temp_name(std::string_view name);

// Removes, in `root` and every folder below it (links are not followed), the temporary files
// this writer leaves when killed mid-write, last changed before `older_than`; nothing else is
// touched. Failures are skipped. Returns how many were removed.
std::size_t remove_atomic_leftovers(const std::filesystem::path& root,
                                    std::filesystem::file_time_type older_than);

// When this process started, as the file clock counts.
std::filesystem::file_time_type process_start_file_time();

}  // namespace vault
