/*
 * Checks how the process-wide sync session is put together from two sources: the account file in
 * the configuration folder and the secrets kept in the credential store under the account id. Each
 * test prepares one or both, triggers the load and inspects the state under its lock or through
 * signed_in_session. Only a damaged account file becomes the last error; missing, damaged or
 * unreachable secrets just leave the account needing a log-in.
 */
#include "sync/session.h"

#include <gtest/gtest.h>

#include <fstream>

#include "crypto/credential_store.h"
#include "crypto/secrets.h"

namespace {

namespace fs = std::filesystem;

// Only the account id varies, because it is what ties a configuration to its stored secrets.
sync_core::AccountConfig config_for(std::string account_id) {
  return {"http://127.0.0.1:9", "ann@example.com", std::move(account_id), "vault1", 1, "Laptop", "/v", true};
}

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/tv-session-XXXXXX";
    dir_ = ::mkdtemp(t);
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    store_ = std::make_shared<crypto::MemoryCredentialStore>();
    crypto::set_credential_store(store_);
    // The session outlives a single test and loads only once, so without this reset a test would
    // see what the previous one loaded.
    sync_core::reset_sync_session_for_test();
  }
  void TearDown() override {
    sync_core::reset_sync_session_for_test();
    crypto::set_credential_store(nullptr);
    fs::remove_all(dir_);
  }
  std::vector<std::uint8_t> vmk_ = std::vector<std::uint8_t>(32, 7);
  fs::path dir_;
  std::shared_ptr<crypto::MemoryCredentialStore> store_;
};

TEST_F(Session, NoFileIsSignedOutWithoutAnError) {
  sync_core::load_sync_session();
  auto s = sync_core::lock_sync_session();
  EXPECT_FALSE(s->config);
  EXPECT_FALSE(s->last_error);
  // Finding no file still counts as loaded.
  EXPECT_TRUE(s->loaded);
}

TEST_F(Session, ADamagedFileIsTheLastError) {
  fs::create_directories(sync_core::sync_account_path().parent_path());
  std::ofstream(sync_core::sync_account_path()) << R"({"server_url":"x","key_version":-1})";
  sync_core::load_sync_session();
  {
    // The inner block gives the lock back before signed_in_session looks at the same session.
    auto s = sync_core::lock_sync_session();
    EXPECT_FALSE(s->config);
    ASSERT_TRUE(s->last_error);
    EXPECT_TRUE(s->last_error->starts_with("sync settings are damaged: ")) << *s->last_error;
  }
  // The caller gets the general request to sign in; the damage is reported only through
  // last_error.
  EXPECT_EQ(sync_core::signed_in_session().error(), "Sign in first.");
}

TEST_F(Session, AConfigurationWithoutItsEntryNeedsALogIn) {
  ASSERT_TRUE(sync_core::write_account_config(sync_core::sync_account_path(), config_for("acc1")));
  // An entry of another account is never read.
  ASSERT_TRUE(crypto::store_secrets("acc2", "token-2", vmk_));
  sync_core::load_sync_session();
  {
    auto s = sync_core::lock_sync_session();
    EXPECT_TRUE(s->needs_login());
    EXPECT_FALSE(s->secrets_persisted);
    EXPECT_FALSE(s->last_error);
  }
  EXPECT_EQ(sync_core::signed_in_session().error(), "Sign in first.");
}

TEST_F(Session, SignedInSnapshotCarriesTheClientAndACopyOfTheKey) {
  ASSERT_TRUE(sync_core::write_account_config(sync_core::sync_account_path(), config_for("acc1")));
  ASSERT_TRUE(crypto::store_secrets("acc1", "token-1", vmk_));
  // Nothing has called load_sync_session here: signed_in_session does the load itself.
  auto snap = sync_core::signed_in_session();
  ASSERT_TRUE(snap) << snap.error();
  EXPECT_EQ(snap->client.base_address(), "http://127.0.0.1:9");
  EXPECT_TRUE(snap->client.has_token());
  EXPECT_EQ(snap->config, config_for("acc1"));
  // With both end iterators given, std::equal also fails on a difference in length.
  EXPECT_TRUE(std::equal(snap->vmk.bytes().begin(), snap->vmk.bytes().end(), vmk_.begin(), vmk_.end()));
  {
    auto s = sync_core::lock_sync_session();
    EXPECT_TRUE(s->signed_in());
    EXPECT_TRUE(s->secrets_persisted);
  }
  // Loaded once per process: a later change to the store is not seen.
  (void)crypto::delete_stored_secrets("acc1");
  EXPECT_TRUE(sync_core::signed_in_session());
}

TEST_F(Session, ADamagedEntryLeavesTheAccountNeedingALogIn) {
  ASSERT_TRUE(sync_core::write_account_config(sync_core::sync_account_path(), config_for("acc1")));
  // Written straight to the store under its "account:" name, bypassing store_secrets, to plant an
  // entry that can be found but is not accepted.
  ASSERT_TRUE(store_->set_secret("account:acc1", R"({"device_token":"t","vmk":"AAAA"})"));
  sync_core::load_sync_session();
  auto s = sync_core::lock_sync_session();
  EXPECT_TRUE(s->needs_login());
  EXPECT_FALSE(s->last_error);
}

TEST_F(Session, AnUnavailableStoreIsNotAnError) {
  ASSERT_TRUE(sync_core::write_account_config(sync_core::sync_account_path(), config_for("acc1")));
  store_->set_available(false);
  sync_core::load_sync_session();
  auto s = sync_core::lock_sync_session();
  EXPECT_TRUE(s->needs_login());
  EXPECT_FALSE(s->last_error);
}

}  // namespace
