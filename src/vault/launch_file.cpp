/*
 * Turns the first command-line argument into the current vault and a pending note path.
 * detect_launch_file makes the path absolute, searches upwards for the vault, records it in the
 * registry and makes it current, and only then stores the relative path that take_launch_file
 * gives out once.
 */
#include "vault/launch_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <utility>

#include "vault/registry.h"
#include "vault/text.h"

namespace vault {
namespace {

std::mutex g_launch_mutex;
std::optional<std::string> g_launch_file;

// Lower-cased ASCII extension of the last component ("" when none).
std::string folded_extension(const std::string& file_name) {
  std::size_t dot = file_name.rfind('.');
  // A leading dot marks a hidden file, so ".md" has no extension, while "a.MD" gives "md".
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = file_name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

bool metadata_readable(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

void detect_launch_file(int argc, char** argv) {
  if (argc < 2 || !argv || !argv[1] || !*argv[1]) return;
  // Absolute and free of "." and "..", links kept, so the registry never holds a relative path.
  std::error_code ec;
  std::filesystem::path file = std::filesystem::absolute(argv[1], ec);
  if (ec) return;
  file = file.lexically_normal();
  if (folded_extension(file.filename().native()) != "md" || !metadata_readable(file)) return;

  const std::filesystem::path folder = file.parent_path();
  std::filesystem::path vault = folder;
  std::filesystem::path probe = folder;
  // Tries the file's folder and up to seven folders above it, stopping at the root, which is its
  // own parent. For /n/a/b.md with the marker in /n, the vault is /n and the launch path a/b.md.
  // Without a marker, the file's own folder serves as the vault.
  for (int i = 0; i < 8; ++i) {
    if (metadata_readable(probe / ".tovalmere" / "meta.json")) {
      vault = probe;
      break;
    }
    std::filesystem::path up = probe.parent_path();
    if (up == probe) break;
    probe = up;
  }

  const std::string vault_text = to_text_lossy(vault.native());
  VaultsConfig config = read_vaults_config();
  config.active = vault_text;
  remember_vault(config, vault_text, false);
  (void)write_vaults_config(config);  // a read-only registry still opens the file
  set_current_vault(vault);

  std::filesystem::path rest = file.lexically_relative(vault);
  if (!rest.empty() && *rest.begin() != "..") set_launch_file(slashes_forward(to_text_lossy(rest.native())));
}

void set_launch_file(std::optional<std::string> rel_path) {
  std::lock_guard lock(g_launch_mutex);
  g_launch_file = std::move(rel_path);
}

std::optional<std::string> take_launch_file() {
  std::lock_guard lock(g_launch_mutex);
  return std::exchange(g_launch_file, std::nullopt);
}

}  // namespace vault
