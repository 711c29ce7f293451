// Account commands with the real Secret Service, one step per test; run_account_keyring_tests.sh
// runs each step as its own process, every device in a private session bus of its own with
// gnome-keyring, against one loopback service for all devices. The entry is read back with
// secret-tool and its vault key checked against the independent oracle (tests/crypto/interop.py).
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "app/command_table.h"
#include "base/json.h"
#include "codec.h"
#include "crypto/credential_store.h"
#include "crypto/secrets.h"
#include "harness.h"
#include "sync/session.h"
#include "vault/registry.h"

namespace {

namespace fs = std::filesystem;
using base::json;

constexpr char kEmail[] = "keyring@example.com";
constexpr char kPassword[] = "correct horse battery staple";
constexpr char kSentencePrefix[] = "You're signed out, but your saved sign-in couldn't be removed from the system keychain: ";

struct Reply {
  bool ok = false;
  std::string text;
  json value() const { return json::parse(text); }
};

Reply call(std::string_view name, const json& args = json::object()) {
  std::promise<app::Reply> promise;
  auto future = promise.get_future();
  const std::string text = args.dump();
  app::invoke_handler_entry(name, std::string_view(text), [&](app::Reply r) { promise.set_value(std::move(r)); });
  app::Reply r = future.get();
  return {r.ok, r.text};
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The steps share the service address and the account's identifier through this folder.
fs::path shared() {
  const char* dir = std::getenv("TV_KEYRING_SHARED");
  return dir ? fs::path(dir) : fs::path();
}

std::string service_url() {
  const char* url = std::getenv("TOVALMERE_SYNC_URL");
  return url ? url : "";
}

class AccountKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (shared().empty() || service_url().empty())
      GTEST_SKIP() << "run by run_account_keyring_tests.sh (needs a session bus, gnome-keyring and the service)";
    const fs::path home = std::getenv("HOME");
    fs::create_directories(home / "vault");
    vault::set_current_vault(home / "vault");
  }
  static fs::path account_file() { return sync_core::sync_account_path(); }
  static std::string account_id() { return read_file(shared() / "account_id"); }
};

// What another program (secret-tool) reads from the keyring for the account; nullopt if nothing.
std::optional<std::string> secret_tool_lookup(const std::string& account_id) {
  const std::string command = "secret-tool lookup service 'Tovalmere Notes' username 'account:" + account_id + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buf[512];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  const int status = ::pclose(pipe);
  if (status != 0 || out.empty()) return std::nullopt;
  return out;
}

// The vault key the oracle opens from the logged sign-up body with the password, as hex.
std::string oracle_vault_key_hex() {
  test_sync::TestApi api(service_url());
  json log = api.log().value();
  json reg;
  for (const auto& e : log)
    if (e["path"] == "/v1/auth/register") reg = json::parse(*test_sync::b64_decode(e["body_b64"].get<std::string>()));
  EXPECT_TRUE(reg.is_object()) << "no sign-up request in the service's log";
  if (!reg.is_object()) return "";
  json input = {{"account_id", reg["account_id"]}, {"vault_id", reg["vault_id"]}, {"key_version", reg["key_version"]}};
  input["checks"] = json::array({{{"name", "register"}, {"prefix", ""}, {"password", kPassword}, {"body", reg}}});
  const fs::path in = shared() / "oracle-in.json", out = shared() / "oracle-out.json";
  std::ofstream(in) << input.dump();
  const std::string command = std::string(TV_PYTHON) + " " + TV_INTEROP_SCRIPT + " account " + in.string() + " " + out.string();
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  json found = json::parse(read_file(out));
  EXPECT_EQ(found[0]["auth_key_matches"], true);
  return found[0]["vmks"][0].get<std::string>();
}

std::string hex_of(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The entry another program sees is exactly {"device_token":…,"vmk":…}: compact, keys in that
// order, the vault key the oracle opens, and a token the service takes as this device's.
void expect_entry_of_this_device(const std::string& account_id) {
  auto entry = secret_tool_lookup(account_id);
  ASSERT_TRUE(entry) << "secret-tool found no entry for account:" << account_id;
  std::smatch m;
  static const std::regex shape(R"re(^\{"device_token":"([A-Za-z0-9_-]+)","vmk":"([A-Za-z0-9_-]{43})"\}$)re");
  ASSERT_TRUE(std::regex_match(*entry, m, shape)) << "entry: " << *entry;
  const std::string token = m[1], vmk_text = m[2];
  auto vmk = test_sync::b64url_decode(vmk_text);
  ASSERT_TRUE(vmk);
  EXPECT_EQ(hex_of(*vmk), oracle_vault_key_hex());

  httplib::Client client(service_url());
  auto reply = client.Get("/v1/account", {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200) << reply->body;
  std::string current;
  const json info = json::parse(reply->body);
  for (const auto& d : info["devices"])
    if (d.value("current", false)) current = d["name"];
  EXPECT_EQ(current, std::getenv("COMPUTERNAME")) << "the token is this device's";
}

// Device A: sign-up and verification store the entry.
TEST_F(AccountKeyring, SignUpStoresTheEntry) {
  Reply up = call("sync_sign_up", {{"email", kEmail}, {"password", kPassword}});
  ASSERT_TRUE(up.ok) << up.text;
  test_sync::TestApi api(service_url());
  Reply verified = call("sync_verify_email", {{"code", *api.latest_code(kEmail, "verify")}});
  ASSERT_TRUE(verified.ok) << verified.text;
  EXPECT_EQ(verified.value()["secretsPersisted"], true);
  auto config = *sync_core::read_account_config(account_file());
  ASSERT_TRUE(config);
  std::ofstream(shared() / "account_id") << config->account_id;
  expect_entry_of_this_device(config->account_id);
}

// Device B, in its own session: a log-in stores B's own token with the same vault key.
TEST_F(AccountKeyring, LogInStoresTheEntry) {
  Reply in = call("sync_log_in", {{"email", kEmail}, {"password", kPassword}});
  ASSERT_TRUE(in.ok) << in.text;
  EXPECT_EQ(in.value()["secretsPersisted"], true);
  expect_entry_of_this_device(account_id());
}

// A new process (a new session bus over the same keyring): still signed in, the stored token
// works; then log-out removes the entry.
TEST_F(AccountKeyring, RestartStaysSignedInAndLogOutRemovesTheEntry) {
  json status = call("sync_status").value();
  EXPECT_EQ(status["signedIn"], true) << status.dump();
  EXPECT_EQ(status["secretsPersisted"], true);
  Reply info = call("sync_account_info");
  ASSERT_TRUE(info.ok) << info.text;
  Reply out = call("sync_log_out");
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.value()["signedIn"], false);
  EXPECT_EQ(out.value()["lastError"], nullptr) << out.text;
  EXPECT_FALSE(fs::exists(account_file()));
  EXPECT_EQ(secret_tool_lookup(account_id()), std::nullopt) << "the entry stayed after log-out";
}

// The keyring daemon dies after the sign-in and the bus cannot start it again: log-out still
// signs out locally and says the entry could not be removed.
TEST_F(AccountKeyring, LogOutWithTheKeyringGoneSaysTheEntryStayed) {
  const char* pid_text = std::getenv("TV_KEYRING_DAEMON_PID");
  ASSERT_TRUE(pid_text && *pid_text) << "the script passes the daemon's process id";
  Reply in = call("sync_log_in", {{"email", kEmail}, {"password", kPassword}});
  ASSERT_TRUE(in.ok) << in.text;
  ASSERT_EQ(in.value()["secretsPersisted"], true);
  const std::string user = "account:" + account_id();

  ASSERT_EQ(::kill(static_cast<pid_t>(std::atoi(pid_text)), SIGKILL), 0);
  // Gone for good: the store answers with an error, not with an empty lookup.
  // The bus drops the name once the kernel has reaped the daemon, which takes its time under load.
  bool unavailable = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!unavailable && std::chrono::steady_clock::now() < deadline) {
    unavailable = !crypto::credential_store()->get_secret(user);
    if (!unavailable) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(unavailable) << "the keyring still answers after its daemon was killed";

  Reply out = call("sync_log_out");
  ASSERT_TRUE(out.ok);
  json status = out.value();
  auto failure = crypto::delete_stored_secrets(account_id());
  ASSERT_FALSE(failure);
  EXPECT_FALSE(failure.error().empty());
  EXPECT_EQ(status["lastError"], kSentencePrefix + failure.error());
  std::printf("lastError: %s\n", status["lastError"].dump().c_str());
  EXPECT_EQ(status["signedIn"], false);
  EXPECT_EQ(status["needsLogin"], false);
  EXPECT_FALSE(fs::exists(account_file())) << "signed out locally all the same";
}

// The sentence above was true: with the keyring back, the entry is still there.
TEST_F(AccountKeyring, TheEntryTheLogOutCouldNotRemoveIsStillThere) {
  EXPECT_TRUE(secret_tool_lookup(account_id()).has_value());
}

// Device A again, after a restart: account deletion removes the entry.
TEST_F(AccountKeyring, DeletionRemovesTheEntry) {
  json status = call("sync_status").value();
  ASSERT_EQ(status["signedIn"], true) << status.dump();
  ASSERT_TRUE(secret_tool_lookup(account_id()).has_value());
  Reply deleted = call("sync_delete_account", {{"password", kPassword}});
  ASSERT_TRUE(deleted.ok) << deleted.text;
  EXPECT_EQ(deleted.value()["signedIn"], false);
  EXPECT_EQ(deleted.value()["lastError"], nullptr) << deleted.text;
  EXPECT_FALSE(fs::exists(account_file()));
  EXPECT_EQ(secret_tool_lookup(account_id()), std::nullopt) << "the entry stayed after deletion";
}

}  // namespace
