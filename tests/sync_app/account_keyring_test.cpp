// Account commands with the real Secret Service (run by run_account_keyring_tests.sh inside a
// private session bus with gnome-keyring): the entry after a sign-in, a restart that stays signed
// in, and removal at log-out. Prints the entry's account for the script's secret-tool check.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>

#include "app/command_table.h"
#include "base/json.h"
#include "crypto/credential_store.h"
#include "crypto/secrets.h"
#include "harness.h"
#include "sync/session.h"
#include "vault/registry.h"

namespace {

namespace fs = std::filesystem;
using base::json;

app::Reply call(std::string_view name, const std::string& args) {
  std::promise<app::Reply> promise;
  auto future = promise.get_future();
  app::invoke_handler_entry(name, std::string_view(args), [&](app::Reply r) { promise.set_value(std::move(r)); });
  return future.get();
}

TEST(AccountKeyring, EntryRestartAndRemoval) {
  const char* phase = std::getenv("TV_ACCOUNT_KEYRING_PHASE");
  ASSERT_TRUE(phase);
  const fs::path home = std::getenv("HOME");
  fs::create_directories(home / "vault");
  vault::set_current_vault(home / "vault");
  const std::string phase_text = phase;
  if (phase_text == "sign-in") {
    auto svc = test_sync::ServiceProcess::start();
    ASSERT_TRUE(svc) << svc.error();
    ::setenv("TOVALMERE_SYNC_URL", (*svc)->base_url().c_str(), 1);
    test_sync::TestApi api((*svc)->base_url());
    ASSERT_TRUE(call("sync_sign_up", R"({"email":"keyring@example.com","password":"correct horse battery staple"})").ok);
    app::Reply verified = call("sync_verify_email", R"({"code":")" + *api.latest_code("keyring@example.com", "verify") + R"("})");
    ASSERT_TRUE(verified.ok) << verified.text;
    EXPECT_EQ(json::parse(verified.text)["secretsPersisted"], true);
    auto config = *sync_core::read_account_config(sync_core::sync_account_path());
    auto stored = crypto::load_stored_secrets(config->account_id);
    ASSERT_TRUE(stored);
    // A restart of the process: the session is read again from the file and the keychain.
    sync_core::reset_sync_session_for_test();
    app::Reply status = call("sync_status", "{}");
    EXPECT_EQ(json::parse(status.text)["signedIn"], true) << status.text;
    std::ofstream(home / "account_id") << config->account_id;
  } else if (phase_text == "restart") {
    app::Reply status = call("sync_status", "{}");
    EXPECT_EQ(json::parse(status.text)["signedIn"], true) << status.text;
    EXPECT_EQ(json::parse(status.text)["secretsPersisted"], true);
    app::Reply out = call("sync_log_out", "{}");
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(json::parse(out.text)["lastError"], nullptr) << out.text;
  }
}

}  // namespace
