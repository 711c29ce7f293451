// The account configuration file `sync_account.json`: which service, account, vault and
// device, which local folder is synced, and whether automatic sync is on. No secrets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace sync_core {

struct AccountConfig {
  std::string server_url;
  std::string email;
  std::string account_id;
  std::string vault_id;
  std::uint32_t key_version = 0;
  std::string device_name;
  std::string synced_vault;
  bool auto_sync = false;

  bool operator==(const AccountConfig&) const = default;
};

// The file's text: two-space indented JSON, keys in the fixed order.
std::string account_config_json(const AccountConfig& config);

// Parses the text; the error is the reader's description.
base::Result<AccountConfig> parse_account_config(std::string_view text);

// nullopt when the file does not exist; the error is the user message
// ("cannot read sync settings: ..." or "sync settings are damaged: ...").
base::Result<std::optional<AccountConfig>> read_account_config(const std::filesystem::path& path);

// Writes `<name>.tmp` beside the file, flushes it and renames it over the file; the error is
// the system's text alone, and an existing file stays as it was.
base::Status write_account_config(const std::filesystem::path& path, const AccountConfig& config);

}  // namespace sync_core
