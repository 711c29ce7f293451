#include "vault/attachments.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "base/base64.h"
#include "vault/atomic_file.h"
#include "vault/file_io.h"
#include "vault/paths.h"

namespace vault {
namespace {

// Only attachments/{one name}: the page never asks for more, so nothing else may be deleted.
bool is_one_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

bool is_attachment_path(std::string_view p) {
  constexpr std::string_view kFolder = "attachments";
  if (p.size() <= kFolder.size() + 1 || p.substr(0, kFolder.size()) != kFolder) return false;
  char sep = p[kFolder.size()];
  if (sep != '/' && sep != '\\') return false;
  return is_one_name(p.substr(kFolder.size() + 1));
}

// Bytes that padded base64 of this length decodes to (exact when the text is well formed).
std::uint64_t decoded_size(std::string_view text) {
  std::uint64_t n = text.size() / 4 * 3;
  if (!text.empty() && text.back() == '=') --n;
  if (text.size() > 1 && text[text.size() - 2] == '=') --n;
  return n;
}

constexpr std::string_view kWriteFailed = "Failed to write attachment: ";

}  // namespace

base::Status delete_attachment(const std::filesystem::path& vault, const std::string& rel_path) {
  if (!is_attachment_path(rel_path)) return base::fail(invalid_path_text(rel_path));
  // The resolver refuses a final link that dangles or leads out of the vault; one that stays
  // inside resolves to the link itself, which is what goes.
  auto resolved = TRY(resolve_vault_path(vault, rel_path, PathMode::New));
  struct stat st {};
  if (::lstat(resolved.entry.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return base::fail(errno_text(errno));
  }
  if (S_ISDIR(st.st_mode)) return base::fail(errno_text(EISDIR));
  if (::unlink(resolved.entry.c_str()) != 0) return base::fail(errno_text(errno));
  return {};
}

base::Result<std::string> write_attachment(const std::filesystem::path& vault, const std::string& filename,
                                           std::string_view base64_data) {
  std::string rel = "attachments/" + filename;
  if (!is_one_name(filename)) return base::fail(invalid_path_text(filename));
  std::string_view text = base64_data;
  if (auto at = text.find("base64,"); at != std::string_view::npos) text.remove_prefix(at + 7);
  if (decoded_size(text) > kMaxAttachmentBytes) return base::fail(std::string(kWriteFailed) + errno_text(EFBIG));
  auto bytes = base::base64_decode(text);
  if (!bytes) return base::fail("Bad base64 data: " + bytes.error());
  auto resolved = resolve_vault_path(vault, rel, PathMode::New);
  if (!resolved) return base::fail(invalid_path_text(filename));
  struct stat st {};
  // The writer replaces what a link leads to; an attachment is never written through one.
  if (::lstat(resolved->entry.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return base::fail(invalid_path_text(filename));
  std::error_code ignored;
  std::filesystem::create_directories(resolved->entry.parent_path(), ignored);
  if (auto written = write_file_atomic(resolved->entry, *bytes); !written)
    return base::fail(std::string(kWriteFailed) + written.error());
  return rel;
}

base::Result<std::string> read_attachment_as_data_url(const std::filesystem::path& vault,
                                                      const std::string& rel_path, std::string_view mime) {
  auto resolved = TRY(resolve_vault_path(vault, rel_path, PathMode::Existing));
  auto bytes = read_whole_file(resolved.target, kMaxAttachmentBytes);
  if (!bytes) return base::fail("Failed to read attachment " + rel_path + ": " + bytes.error());
  return data_url(mime, *bytes);
}

std::string data_url(std::string_view mime, std::string_view bytes) {
  std::string out = "data:";
  out += mime;
  out += ";base64,";
  out += base::base64_encode(bytes);
  return out;
}

}  // namespace vault
