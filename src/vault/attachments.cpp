#include "vault/attachments.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "vault/file_io.h"
#include "vault/paths.h"

namespace vault {
namespace {

// Only attachments/{one name}: the page never asks for more, so nothing else may be deleted.
bool is_attachment_path(std::string_view p) {
  constexpr std::string_view kFolder = "attachments";
  if (p.size() <= kFolder.size() + 1 || p.substr(0, kFolder.size()) != kFolder) return false;
  char sep = p[kFolder.size()];
  if (sep != '/' && sep != '\\') return false;
  std::string_view name = p.substr(kFolder.size() + 1);
  if (name.front() == '.') return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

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

}  // namespace vault
