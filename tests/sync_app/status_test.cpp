/*
 * Checks how the sync session is turned into the status object, how the sync-now and
 * automatic-sync commands reply, and how failures become messages for the user. The fixture tests
 * write the session's fields directly under its lock, then read them back through a snapshot and
 * its JSON form. No run gets as far as syncing here: the ones attempted are refused beforehand.
 * Session, current vault, credential store and status sink are shared by the whole process, so
 * they are set up before each fixture test and reset after it.
 */
#include "sync_app/status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "crypto/credential_store.h"
#include "sync_app/commands.h"
#include "sync_app/run.h"
#include "vault/registry.h"

namespace {

namespace fs = std::filesystem;

// Supplies an empty vault that is current but not yet tied to an account, and a sink that counts
// events.
class Status : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/tv-status-XXXXXX";
    dir_ = ::mkdtemp(t);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    ::setenv("TOVALMERE_SYNC_URL", "http://127.0.0.1:9", 1);
    fs::create_directories(dir_ / "vault");
    crypto::set_credential_store(std::make_shared<crypto::MemoryCredentialStore>());
    sync_core::reset_sync_session_for_test();
    vault::set_current_vault(dir_ / "vault");
    sync_app::set_sync_status_sink([this] { ++events_; });
  }
  void TearDown() override {
    // The sink captures this fixture and has to be removed before the fixture is destroyed.
    sync_app::set_sync_status_sink({});
    sync_core::reset_sync_session_for_test();
    vault::reset_current_vault_for_testing();
    crypto::set_credential_store(nullptr);
    ::unsetenv("TOVALMERE_SYNC_URL");
    fs::remove_all(dir_);
  }
  // Sets an account synced with the given folder. Without secrets the account is known but cannot
  // be used, which the status reports as needing a login.
  void configure(const std::string& synced_vault, bool with_secrets) {
    auto s = sync_core::lock_sync_session();
    s->loaded = true;
    s->config = sync_core::AccountConfig{"http://127.0.0.1:9", "ann@example.com", "acc1", "vault1", 1, "Laptop",
                                         synced_vault, false};
    // A second call in the same test would otherwise keep the secrets of the first.
    s->secrets.reset();
    if (with_secrets)
      s->secrets = sync_core::SessionSecrets{crypto::SecureBuffer::from_text("token"), crypto::SecureBuffer(32)};
  }
  fs::path dir_;
  std::atomic<int> events_{0};
};

// Compares the whole text, so a renamed, moved or missing key fails, and so does a null that is
// left out. With no account, the vault counts as matching and the server address comes from the
// environment variable set in SetUp.
TEST_F(Status, WithoutAnAccountTheObjectIsExact) {
  EXPECT_EQ(base::dump_json(sync_app::serialize_sync_status(sync_app::sync_status_snapshot())),
            R"({"signedIn":false,"needsLogin":false,"email":null,"pendingVerification":null,)"
            R"("vaultMatches":true,"syncedVault":null,"autoSync":false,"syncing":false,"lastSyncAt":null,)"
            R"("lastError":null,"lastReport":null,"secretsPersisted":false,"serverUrl":"http://127.0.0.1:9"})");
}

TEST_F(Status, ReportKeysKeepTheirOrderAndAPendingSignUpShowsItsAddress) {
  {
    auto s = sync_core::lock_sync_session();
    s->loaded = true;
    s->pending_signup = sync_core::PendingSignup{"new@example.com", "a", "v", {}, {}};
    // The values are given by position, and each number differs, so two counts swapped on the way
    // to JSON would show up below.
    s->last_report = sync_core::SyncReport{1, 2, 3, 4, 5, 6, {"x: one"}};
    s->last_sync_at = 1700000000;
  }
  auto j = sync_app::serialize_sync_status(sync_app::sync_status_snapshot());
  // There is no account config here, so the address comes from the pending sign-up.
  EXPECT_EQ(j["email"], "new@example.com");
  EXPECT_EQ(j["pendingVerification"], "new@example.com");
  EXPECT_EQ(j["lastSyncAt"], 1700000000);
  EXPECT_EQ(base::dump_json(j["lastReport"]),
            R"({"pulled":1,"pushed":2,"deletedLocal":3,"deletedRemote":4,"conflicts":5,"skipped":6,"errors":["x: one"]})");
}

TEST_F(Status, AnotherSyncedFolderDoesNotMatch) {
  configure((dir_ / "elsewhere").string(), true);
  auto st = sync_app::sync_status_snapshot();
  // Being signed in and matching the vault are separate answers: an account with secrets stays
  // signed in while another folder is open.
  EXPECT_TRUE(st.signed_in);
  EXPECT_FALSE(st.vault_matches);
  EXPECT_EQ(st.synced_vault, (dir_ / "elsewhere").string());
  // As text, "vault/." differs from "vault", so a plain string comparison would fail here.
  configure((dir_ / "vault/.").string(), false);  // the same folder written differently
  st = sync_app::sync_status_snapshot();
  EXPECT_TRUE(st.vault_matches);
  EXPECT_TRUE(st.needs_login);
  EXPECT_FALSE(st.signed_in);
}

TEST_F(Status, EmitGoesThroughTheInstalledSinkOnly) {
  sync_app::emit_sync_status();
  EXPECT_EQ(events_, 1);
  sync_app::set_sync_status_sink({});
  sync_app::emit_sync_status();  // dropped, not a crash
  EXPECT_EQ(events_, 1);
}

// sync_now_blocking puts the refusal into lastError, while run_sync hands it back as a failure of
// kind Refusal. No event is sent, since the run does not start.
TEST_F(Status, RefusalsAreStoredBySyncNowWithoutAnEvent) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* error;
  } cases[] = {
      {"signed out", [] {}, "Sign in to sync."},
      {"other vault", [this] { configure((dir_ / "elsewhere").string(), true); }, "Sync is set up for a different vault."},
      {"running", [this] {
         configure((dir_ / "vault").string(), true);
         // configure has released its lock by now, so the session can be locked again to set the
         // mark.
         sync_core::lock_sync_session()->syncing = true;
       }, "A sync is already running."},
  };
  for (auto& c : cases) {
    sync_core::reset_sync_session_for_test();
    c.arrange();
    events_ = 0;
    auto j = sync_app::sync_now_blocking();
    EXPECT_EQ(j["lastError"], c.error) << c.name;
    EXPECT_EQ(events_, 0) << c.name;
    // In the running case this second call is refused as well, so the first refusal must have left
    // the other run's mark in place.
    auto ran = sync_app::run_sync();
    ASSERT_FALSE(ran) << c.name;
    EXPECT_EQ(ran.error().kind, sync_app::RunFailureKind::Refusal) << c.name;
  }
}

TEST_F(Status, SetAutoWritesTheFileAndMakesTheNextRunDue) {
  configure((dir_ / "vault").string(), true);
  // Any value but 0 would do; it makes the 0 checked below a visible change.
  sync_core::lock_sync_session()->next_auto_run = 999;
  auto j = sync_app::sync_set_auto_blocking(true);
  ASSERT_TRUE(j) << j.error();
  EXPECT_EQ((*j)["autoSync"], true);
  EXPECT_EQ(events_, 1);
  EXPECT_EQ(sync_core::lock_sync_session()->next_auto_run, 0);
  auto file = sync_core::read_account_config(sync_core::sync_account_path());
  // The outer check says that reading worked, the inner one that an account was found in the file.
  ASSERT_TRUE(file && *file);
  EXPECT_TRUE((*file)->auto_sync);
}

// With no account to change, the command still succeeds and sends its event, but creates no
// account file.
TEST_F(Status, SetAutoSignedOutRepliesWithoutError) {
  auto j = sync_app::sync_set_auto_blocking(false);
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["autoSync"], false);
  EXPECT_EQ(events_, 1);
  EXPECT_FALSE(fs::exists(sync_core::sync_account_path()));
}

// The reply carries the writer's error, whose wording is left open here, and since nothing was
// saved no event is sent.
TEST_F(Status, SetAutoRejectsWithTheWritersMessageAndEmitsNothing) {
  configure((dir_ / "vault").string(), true);
  fs::create_directories(sync_core::sync_account_path());  // a folder where the file goes
  auto j = sync_app::sync_set_auto_blocking(true);
  ASSERT_FALSE(j);
  EXPECT_FALSE(j.error().empty());
  EXPECT_EQ(events_, 0);
}

// The first three kinds have fixed messages whatever their text; Other and Refusal pass their text
// through. The file names in the Other cases contain words such as "not signed in" or "storage is
// full", which a search of the text would mistake for another kind.
TEST(SyncErrorMessage, DecidedByKindNotByText) {
  using K = sync_app::RunFailureKind;
  struct Case {
    K kind;
    const char* text;
    const char* message;
  } cases[] = {
      {K::NotSignedIn, "not signed in", "Your sign-in expired or was revoked on another device. Please log in again."},
      {K::Network, "network error: connection refused", "Couldn't reach the sync service. Will try again shortly."},
      {K::StorageFull, "cloud storage is full", "Your cloud storage is full, so changes can't be uploaded."},
      {K::Other, "cannot write not signed in.md: No space left on device", "cannot write not signed in.md: No space left on device"},
      {K::Other, "network error in a/x.md", "network error in a/x.md"},
      {K::Other, "storage is full.md: unreadable", "storage is full.md: unreadable"},
      {K::Refusal, "Sign in to sync.", "Sign in to sync."},
  };
  for (const auto& c : cases) EXPECT_EQ(sync_app::sync_error_message({c.kind, c.text}), c.message) << c.text;
}

}  // namespace
