/*
 * Converts an AccountConfig to JSON text and back, and loads and stores that text on disk. Reading
 * gathers the whole file before parsing it, and a parse error comes back wrapped in a message for
 * the user. Writing serialises the whole struct and leaves replacing the file to the atomic
 * writer. The serialiser and the parser must agree on key names and types, or a written file no
 * longer reads back.
 */
#include "sync/account_config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/json.h"
#include "sync_api/endpoints.h"
#include "vault/atomic_file.h"

namespace sync_core {
namespace {

std::string system_text(int err) { return std::strerror(err); }

}  // namespace

std::string account_config_json(const AccountConfig& c) {
  // ordered_json keeps insertion order, so the order of these assignments is the key order in the
  // file.
  base::ordered_json j;
  j["server_url"] = c.server_url;
  j["email"] = c.email;
  j["account_id"] = c.account_id;
  j["vault_id"] = c.vault_id;
  j["key_version"] = c.key_version;
  j["device_name"] = c.device_name;
  j["synced_vault"] = c.synced_vault;
  j["auto_sync"] = c.auto_sync;
  return base::dump_json(j, 2);
}

base::Result<AccountConfig> parse_account_config(std::string_view text) {
  base::json j;
  try {
    // Malformed or empty text throws here; the catch turns that into an ordinary error result.
    j = base::json::parse(text);
  } catch (const base::json::exception& e) {
    return base::fail(e.what());
  }
  if (!j.is_object()) return base::fail("expected a JSON object");
  AccountConfig c;
  auto text_field = [&](const char* key, std::string& out) -> base::Status {
    out = TRY(sync_api::read_string(j, key));
    return {};
  };
  TRY_VOID(text_field("server_url", c.server_url));
  TRY_VOID(text_field("email", c.email));
  TRY_VOID(text_field("account_id", c.account_id));
  TRY_VOID(text_field("vault_id", c.vault_id));
  c.key_version = TRY(sync_api::read_u32(j, "key_version"));
  TRY_VOID(text_field("device_name", c.device_name));
  TRY_VOID(text_field("synced_vault", c.synced_vault));
  // A missing flag is an error, not false. Keys the parser does not look up are ignored, so the
  // next write drops them.
  auto it = j.find("auto_sync");
  if (it == j.end()) return base::fail("missing field `auto_sync`");
  if (!it->is_boolean()) return base::fail("invalid type: expected a boolean for `auto_sync`");
  c.auto_sync = it->get<bool>();
  return c;
}

base::Result<std::optional<AccountConfig>> read_account_config(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // ENOENT also covers a missing parent folder. Other failures, such as EACCES, stay errors so
    // an unreadable file is not mistaken for an absent one.
    if (errno == ENOENT) return std::optional<AccountConfig>{};
    return base::fail("cannot read sync settings: " + system_text(errno));
  }
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // Saved first because close() may overwrite errno.
      int err = errno;
      ::close(fd);
      return base::fail("cannot read sync settings: " + system_text(err));
    }
    // Zero means end of file; an empty file therefore reaches the parser and is reported as
    // damaged, not absent.
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto parsed = parse_account_config(text);
  if (!parsed) return base::fail("sync settings are damaged: " + parsed.error());
  return std::optional<AccountConfig>(std::move(*parsed));
}

base::Status write_account_config(const std::filesystem::path& path, const AccountConfig& config) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return base::fail(ec.message());
  std::filesystem::path tmp = path.filename();
  // Swaps the last extension: "sync_account.json" becomes "sync_account.json.tmp".
  tmp.replace_extension(".json.tmp");
  return vault::write_file_atomic(path, account_config_json(config), tmp.string());
}

}  // namespace sync_core
