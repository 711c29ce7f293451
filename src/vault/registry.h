// The recent-vaults registry (`vaults.json` in the application-data folder), the older
// single-path `vault_path.txt`, and the process-wide current vault.
//
// The current vault is one cell behind its own mutex, held only to read or replace the
// path. Lock order: a caller holding the sync session's lock may take this one, never the
// other way round. Registry reads and writes are not serialised (last writer wins).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vault {

struct VaultEntry {
  std::string path;  // as given when recorded; the entry's identity (byte comparison)
  std::string name;
  std::uint64_t last_opened = 0;  // milliseconds since the Unix epoch
};

struct VaultsConfig {
  std::optional<std::string> active;
  std::vector<VaultEntry> recent;  // newest first, at most 10 after every write
};

// ${XDG_CONFIG_HOME:-$HOME/.config}/tovalmere; the current directory (else ".") stands in
// when neither variable is usable. Not created here.
std::filesystem::path app_data_dir();

// The user's Documents folder (GLib's special folder, else $HOME/Documents, else the
// current directory, else ".").
std::filesystem::path documents_dir();

// The user's Downloads folder: GLib's special folder unless it is unset or the home folder,
// else $HOME/Downloads; nullopt without a home folder.
std::optional<std::filesystem::path> downloads_dir();

// Documents/"Tovalmere Notes".
std::filesystem::path default_vault_dir();

// Parses the text of `vaults.json`; nullopt when it is damaged.
std::optional<VaultsConfig> parse_vaults_config(std::string_view text);

// The exact bytes written to `vaults.json`.
std::string format_vaults_config(const VaultsConfig& config);

// The registry from `vaults.json`, else from `vault_path.txt`, else empty. Never fails,
// never writes.
VaultsConfig read_vaults_config();

// Creates the application-data folder and replaces `vaults.json` atomically. The error is
// the system's description, without a prefix.
base::Status write_vaults_config(const VaultsConfig& config);

// Wall-clock milliseconds since the Unix epoch (0 before it).
std::uint64_t now_millis();

// The folder's last name when it is a normal name, else "Vault".
std::string vault_display_name(std::string_view folder);

// Records `folder` in `config.recent` (refreshing an entry with the same path text), sorts
// newest first (stable) and keeps 10. Does not touch `active` and does not write.
void remember_vault(VaultsConfig& config, std::string_view folder, bool refresh_name);

// The current vault, chosen on first use from the registry's `active` or the default vault
// (created when missing; the registry is rewritten). Never fails.
std::filesystem::path current_vault_path();

// Replaces the current vault (start-up with a launch file, vault switching).
void set_current_vault(std::filesystem::path folder);

// The current vault if one is chosen, without choosing one.
std::optional<std::filesystem::path> peek_current_vault();

// Empties the cell; for tests only.
void reset_current_vault_for_testing();

// True when the two folder paths name the same vault: by file identity when both exist,
// else by comparing their components as written (`\` and `/` equivalent).
bool same_vault_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The reply of `get_vault_path` and `ensure_vault_ready`: the current vault as text.
std::string get_vault_path();

}  // namespace vault
