#include "sync_app/account_support.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "crypto/encoding.h"
#include "crypto/kdf.h"
#include "crypto/secrets.h"
#include "crypto/wrap.h"
#include "sync_api/account_endpoints.h"
#include "sync_api/endpoints.h"
#include "vault/registry.h"

namespace sync_app {
namespace {

std::mutex g_hooks_mutex;
RunStarter g_run_starter;
Opener g_opener;
std::filesystem::path g_hostname_file = "/etc/hostname";

// UTF-8 to code points; a broken sequence counts as U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    UChar32 c = 0;
    std::int32_t at = static_cast<std::int32_t>(i);
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), at, static_cast<std::int32_t>(text.size()), c);
    out.push_back(c < 0 ? 0xFFFD : static_cast<char32_t>(c));
    i = static_cast<std::size_t>(at);
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  char buf[4];
  std::int32_t n = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), n, 4, static_cast<UChar32>(c), error);
  if (!error) out.append(buf, static_cast<std::size_t>(n));
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::optional<std::string> lower_case(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t len = 0;
  u_strFromUTF8(nullptr, 0, &len, text.data(), static_cast<std::int32_t>(text.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  std::u16string wide(static_cast<std::size_t>(len), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8(wide.data(), len, nullptr, text.data(), static_cast<std::int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::u16string lower(wide.size() * 3 + 4, u'\0');
  status = U_ZERO_ERROR;
  std::int32_t lower_len = u_strToLower(lower.data(), static_cast<std::int32_t>(lower.size()), wide.data(), len, "", &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out(static_cast<std::size_t>(lower_len) * 3 + 4, '\0');
  std::int32_t out_len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<std::int32_t>(out.size()), &out_len, lower.data(), lower_len, &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(out_len));
  return out;
}

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

}  // namespace

void set_run_starter(RunStarter starter) {
  std::lock_guard lock(g_hooks_mutex);
  g_run_starter = std::move(starter);
}

void set_opener(Opener opener) {
  std::lock_guard lock(g_hooks_mutex);
  g_opener = std::move(opener);
}

base::Status open_with_system(std::string_view uri) {
  Opener opener;
  {
    std::lock_guard lock(g_hooks_mutex);
    opener = g_opener;
  }
  if (!opener) return base::fail("no opener");
  return opener(uri);
}

namespace test_hooks {
void set_hostname_file(std::filesystem::path path) {
  std::lock_guard lock(g_hooks_mutex);
  g_hostname_file = path.empty() ? std::filesystem::path("/etc/hostname") : std::move(path);
}
}  // namespace test_hooks

base::Result<std::string> validate_email(std::string_view address) {
  const auto refuse = [] { return base::fail("Please enter a valid email address."); };
  auto normalised = lower_case(sync_api::trim_unicode_whitespace(address));
  if (!normalised) return refuse();
  const std::string& email = *normalised;
  if (email.size() > 254) return refuse();
  std::size_t at = email.find('@');
  if (at == std::string::npos || email.find('@', at + 1) != std::string::npos) return refuse();
  if (at == 0 || at == email.size() - 1) return refuse();
  for (char32_t c : decode_utf8(email))
    if (is_control(c) || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE)) return refuse();
  std::string_view domain = std::string_view(email).substr(at + 1);
  if (domain.find('.') == std::string_view::npos || domain.front() == '.' || domain.back() == '.') return refuse();
  return email;
}

std::string clean_device_name(std::string_view raw) {
  std::string out;
  std::size_t kept = 0;
  for (char32_t c : decode_utf8(sync_api::trim_unicode_whitespace(raw))) {
    if (is_control(c)) continue;
    if (kept == 60) break;
    append_utf8(out, c);
    ++kept;
  }
  return out.empty() ? "This device" : out;
}

std::string default_device_name() {
  if (auto v = env_value("COMPUTERNAME")) return clean_device_name(*v);
  if (auto v = env_value("HOSTNAME")) return clean_device_name(*v);
  std::filesystem::path file;
  {
    std::lock_guard lock(g_hooks_mutex);
    file = g_hostname_file;
  }
  if (std::ifstream in(file); in) {
    std::stringstream text;
    text << in.rdbuf();
    if (!in.bad()) return clean_device_name(text.str());
  }
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) return clean_device_name(host);
  return clean_device_name("");
}

base::Result<SignedInAccount> sign_in_with_password(const sync_api::SyncClient& client, std::string_view email_text,
                                                    std::string_view password, std::string_view device_name) {
  std::string email = TRY(validate_email(email_text));
  auto params_json = sync_api::prelogin(client, email);
  if (!params_json) return base::fail(sync_api::api_error_message(params_json.error()));
  auto params = crypto::kdf_params_from_json(*params_json);
  if (!params) return base::fail(sync_api::api_error_message(sync_api::BadReplyError{params.error()}));
  auto password_key = crypto::derive_password_key(password, *params);
  if (!password_key) return base::fail(crypto::crypto_error_message(password_key.error()));
  crypto::SecureBuffer kek = crypto::derive_subkey(password_key->bytes(), crypto::kLabelPasswordKek);
  crypto::SecureBuffer auth = crypto::derive_subkey(password_key->bytes(), crypto::kLabelAuth);
  password_key->clear();
  crypto::SecureBuffer auth_text = crypto::base64url_encode_secret(auth.bytes());
  auth.clear();
  auto login = sync_api::login(client, email, auth_text.view(), device_name);
  if (!login) return base::fail(sync_api::api_error_message(login.error()));
  auto wrapped = crypto::base64url_decode(login->pw_wrap);
  if (!wrapped) return base::fail("The sync server sent damaged key data.");
  auto aad = crypto::wrap_aad(login->account_id, login->vault_id, login->key_version);
  if (!aad) return base::fail(crypto::crypto_error_message(aad.error()));
  // Whatever keeps the wrap from opening (tag, length, version), the password did not open it.
  auto vmk = crypto::unwrap_key(kek.bytes(), *wrapped, *aad);
  if (!vmk)
    return base::fail(
        "Couldn't unlock your notes with that password. If you're sure it's right, the server may be sending bad "
        "data.");
  return SignedInAccount{std::move(email),          std::move(login->account_id), std::move(login->vault_id),
                         std::move(login->device_token), login->key_version,       std::move(*vmk)};
}

std::filesystem::path vault_sync_state_path(const std::filesystem::path& folder) {
  return folder / ".tovalmere" / "sync.json";
}

base::Status persist_session(SignedInAccount account, std::string_view server_url) {
  const std::filesystem::path vault_folder = vault::current_vault_path();
  const std::string device_name = default_device_name();
  const std::filesystem::path config_path = sync_core::sync_account_path();

  // Another account (or vault) must not start from the old one's cursor: its sync state goes.
  std::optional<sync_core::AccountConfig> previous;
  {
    auto session = sync_core::lock_sync_session();
    previous = session->config;
  }
  if (!previous)
    if (auto file = sync_core::read_account_config(config_path); file && *file) previous = **file;
  if (previous && (previous->account_id != account.account_id || previous->vault_id != account.vault_id)) {
    remove_quietly(vault_sync_state_path(vault_folder));
    if (!previous->synced_vault.empty()) remove_quietly(vault_sync_state_path(previous->synced_vault));
  }

  sync_core::AccountConfig config;
  config.server_url = std::string(server_url);
  config.email = account.email;
  config.account_id = account.account_id;
  config.vault_id = account.vault_id;
  config.key_version = account.key_version;
  config.device_name = device_name;
  config.synced_vault = vault_folder.string();
  config.auto_sync = true;
  TRY_VOID(sync_core::write_account_config(config_path, config));

  const bool persisted = static_cast<bool>(crypto::store_secrets(account.account_id, account.device_token.view(), account.vmk.bytes()));
  {
    auto session = sync_core::lock_sync_session();
    auto back = sync_core::read_account_config(config_path);
    if (back && *back) session->config = std::move(**back);
    else session->config.reset();
    session->secrets = sync_core::SessionSecrets{std::move(account.device_token), std::move(account.vmk)};
    session->secrets_persisted = persisted;
    session->pending_signup.reset();
    session->last_error.reset();
    session->next_auto_run = 0;
    session->loaded = true;
  }
  emit_status();
  RunStarter starter;
  {
    std::lock_guard lock(g_hooks_mutex);
    starter = g_run_starter;
  }
  if (starter) starter();
  return {};
}

std::string keychain_removal_failed(std::string_view text) {
  return "You're signed out, but your saved sign-in couldn't be removed from the system keychain: " + std::string(text);
}

std::optional<std::string> sign_out(const sync_api::SyncClient* client, const std::filesystem::path& config_path,
                                    const std::optional<std::string>& synced_vault,
                                    const std::optional<std::string>& session_account_id) {
  if (client) (void)sync_api::revoke_current_device(*client);
  std::optional<std::string> failure;
  auto remove_entry = [&](const std::string& account_id) {
    if (auto removed = crypto::delete_stored_secrets(account_id); !removed && !failure) failure = removed.error();
  };
  if (session_account_id) remove_entry(*session_account_id);
  if (auto file = sync_core::read_account_config(config_path); file && *file &&
                                                               (*file)->account_id != session_account_id.value_or(""))
    remove_entry((*file)->account_id);
  remove_quietly(config_path);
  if (synced_vault && !synced_vault->empty()) remove_quietly(vault_sync_state_path(*synced_vault));
  return failure;
}

base::ordered_json sign_out_locally(bool drop_pending_recovery) {
  std::optional<sync_core::AccountConfig> config;
  std::optional<sync_core::SessionSecrets> secrets;
  bool held_persisted = false;
  {
    auto session = sync_core::lock_sync_session();
    config.swap(session->config);
    secrets.swap(session->secrets);
    held_persisted = secrets && session->secrets_persisted;
    session->pending_signup.reset();
    if (drop_pending_recovery) session->pending_recovery.reset();
    session->last_error.reset();
    session->last_report.reset();
    session->last_sync_at.reset();
    session->secrets_persisted = false;
  }
  std::optional<sync_api::SyncClient> client;
  if (config && secrets)
    if (auto built = sync_api::build_sync_client(config->server_url, secrets->device_token.view())) client = std::move(*built);
  secrets.reset();
  std::optional<std::string> synced_vault, account_id;
  if (config) {
    synced_vault = config->synced_vault;
    account_id = config->account_id;
  }
  auto failure = sign_out(client ? &*client : nullptr, sync_core::sync_account_path(), synced_vault, account_id);
  if (failure && held_persisted) {
    auto session = sync_core::lock_sync_session();
    session->last_error = keychain_removal_failed(*failure);
  }
  emit_status();
  return status_json();
}

std::string account_server_url() {
  sync_core::load_sync_session();
  auto session = sync_core::lock_sync_session();
  if (session->config) return session->config->server_url;
  return sync_api::default_server_url();
}

base::Result<sync_api::SyncClient> signed_in_client() {
  sync_core::load_sync_session();
  std::string address;
  crypto::SecureBuffer token;
  {
    auto session = sync_core::lock_sync_session();
    if (!session->signed_in()) return base::fail("Sign in to see your account.");
    address = session->config->server_url;
    token = session->secrets->device_token.clone();
  }
  return sync_api::build_sync_client(address, token.view());
}

}  // namespace sync_app
