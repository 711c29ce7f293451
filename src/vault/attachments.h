// Attachment files of notes: files directly inside the vault's `attachments` folder. Stateless;
// thread-safe.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace vault {

// Deletes the file `attachments/{name}` (either separator), one name with no separator and
// not beginning with "."; every other path is refused with "Invalid path: {rel_path}". A
// missing file is no error; a final link is removed itself, never its target; a folder is not
// removed (the system's error).
base::Status delete_attachment(const std::filesystem::path& vault, const std::string& rel_path);

}  // namespace vault
