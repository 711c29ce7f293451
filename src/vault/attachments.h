// Attachment files of notes: files directly inside the vault's `attachments` folder. Stateless;
// thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vault {

// Deletes the file `attachments/{name}` (either separator), one name with no separator and
// not beginning with "."; every other path is refused with "Invalid path: {rel_path}". A
// missing file is no error; a final link is removed itself, never its target; a folder is not
// removed (the system's error).
base::Status delete_attachment(const std::filesystem::path& vault, const std::string& rel_path);

// The most bytes one attachment holds, written or read.
inline constexpr std::uint64_t kMaxAttachmentBytes = 64ull << 20;

// Writes the bytes of `base64_data` (padded standard base64, or a whole data URL: the text
// after its first "base64,") to `attachments/{filename}` through a temporary file renamed
// over the target, creating the folder when missing; replies "attachments/{filename}".
// `filename` is one name (no separator, NUL or leading "."), and an existing link there is
// refused: "Invalid path: {filename}". Errors: "Bad base64 data: {fault}", "Failed to write
// attachment: {system's description}" (also for more than kMaxAttachmentBytes, judged before
// decoding).
base::Result<std::string> write_attachment(const std::filesystem::path& vault, const std::string& filename,
                                           std::string_view base64_data);

// "data:{mime};base64,{bytes in padded standard base64}".
std::string data_url(std::string_view mime, std::string_view bytes);

// "data:{mime};base64,{bytes}" of the regular file at vault-relative `rel_path`. A path that
// leaves the vault or names nothing: "Invalid path: {rel_path}"; anything else, including a
// folder, a pipe or a file over kMaxAttachmentBytes: "Failed to read attachment {rel_path}:
// {system's description}".
base::Result<std::string> read_attachment_as_data_url(const std::filesystem::path& vault,
                                                      const std::string& rel_path, std::string_view mime);

}  // namespace vault
