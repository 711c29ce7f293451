// Guarded runs through the session against the loopback service: recording, events, the
// kinds of failures, and a session that changes under a run.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "crypto/blob.h"
#include "crypto/credential_store.h"
#include "crypto/random.h"
#include "harness.h"
#include "service_fixture.h"
#include "sync/session.h"
#include "sync/time.h"
#include "sync_api/endpoints.h"
#include "sync_app/commands.h"
#include "sync_app/run.h"
#include "sync_app/status.h"
#include "vault/registry.h"

namespace {

namespace fs = std::filesystem;
using base::json;

// Gives a test a temporary folder with a vault, an in-memory credential store and a signed-in
// session. Its status listener notes the running mark at each event, so a test can check both how
// many events came and what state each one showed.
class Runs : public test_sync::ServiceTest {
 protected:
  void SetUp() override {
    test_sync::ServiceTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so without this check
    // the code below would go on to use a service that may not have started.
    if (HasFatalFailure()) return;
    // mkdtemp writes the chosen name over the X's, so it needs a writable array and not a string
    // literal.
    char t[] = "/tmp/tv-runs-XXXXXX";
    root_ = ::mkdtemp(t);
    vault_ = root_ / "vault";
    fs::create_directories(vault_);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    crypto::set_credential_store(std::make_shared<crypto::MemoryCredentialStore>());
    sync_core::reset_sync_session_for_test();
    vault::set_current_vault(vault_);
    vmk_.resize(32);
    // The key must be filled before sign_in puts it into the session. upload_as_other_device seals
    // with the same key, which is what lets a run open those notes.
    ASSERT_TRUE(crypto::random_bytes(vmk_));
    sign_in(account_.device_token);
    sync_app::set_sync_status_sink([this] {
      std::lock_guard lock(events_mutex_);
      // The session lock is a temporary that ends with this statement, so on_event_ runs without
      // it and may touch the session. It does run under events_mutex_, so a hook must not cause
      // another status event on the same thread.
      event_syncing_.push_back(sync_core::lock_sync_session()->syncing);
      if (on_event_) on_event_();
    });
  }
  void TearDown() override {
    // The listener captures this fixture, so it goes first, before the state it reads is reset and
    // the fixture destroyed.
    sync_app::set_sync_status_sink({});
    sync_core::reset_sync_session_for_test();
    vault::reset_current_vault_for_testing();
    crypto::set_credential_store(nullptr);
    fs::remove_all(root_);
  }
  // Replaces config and secrets under one lock, so a run sees either the old pair or the new one.
  // An empty server means the loopback service. The account and vault ids stay the same between
  // calls; just token and server can differ.
  void sign_in(const std::string& token, const std::string& server = "") {
    auto s = sync_core::lock_sync_session();
    s->loaded = true;
    s->config = sync_core::AccountConfig{server.empty() ? service_->base_url() : server, account_.email,
                                         account_.account_id, account_.vault_id, 1, "Test", vault_.string(), false};
    s->secrets = sync_core::SessionSecrets{crypto::SecureBuffer::from_text(token), crypto::SecureBuffer::from(vmk_)};
  }
  // The stream is a temporary, closed at the end of its statement, so the file is complete on disk
  // before a run can read it.
  void put(const std::string& rel, const std::string& text) {
    fs::create_directories((vault_ / rel).parent_path());
    std::ofstream(vault_ / rel, std::ios::binary) << text;
  }
  static std::string note(const std::string& id, const std::string& body) { return "---\nid: " + id + "\n---\n" + body; }
  // Puts a note on the service without touching the local vault, so the next run meets it as a
  // change to pull. The blob id comes from the note id and the content is sealed under that blob
  // id. A failed ASSERT here returns from the helper, not from the calling test.
  void upload_as_other_device(const std::string& id, const std::string& path, const std::string& content) {
    auto keys = crypto::derive_note_keys(vmk_);
    std::string blob = crypto::blob_id_for_note(keys.id_key.bytes(), id);
    std::string payload = base::ordered_json{{"v", 1}, {"note_id", id}, {"path", path}, {"content", content}}.dump();
    auto sealed = crypto::seal_note_blob(keys.content_key.bytes(), blob, 0, 1,
                                         std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
    ASSERT_TRUE(sealed);
    auto client = sync_api::build_sync_client(service_->base_url(), account_.device_token);
    ASSERT_TRUE(client);
    ASSERT_TRUE(sync_api::put_blob(*client, account_.vault_id, blob, 0, std::move(*sealed)));
  }

  fs::path root_, vault_;
  std::vector<std::uint8_t> vmk_;
  // Guards event_syncing_, since a run may emit its events from a second thread.
  std::mutex events_mutex_;
  std::vector<bool> event_syncing_;
  std::function<void()> on_event_;
};

TEST_F(Runs, ARunIsRecordedBetweenTwoEvents) {
  put("n.md", note("n", "x"));
  auto before = static_cast<std::int64_t>(sync_core::now_seconds());
  json status = sync_app::sync_now_blocking();
  // One event came while the mark was set and one after it was cleared.
  EXPECT_EQ(event_syncing_, (std::vector<bool>{true, false}));
  EXPECT_EQ(status["syncing"], false);
  EXPECT_EQ(status["lastError"], nullptr);
  EXPECT_EQ(status["lastReport"]["pushed"], 1);
  EXPECT_GE(status["lastSyncAt"].get<std::int64_t>(), before);
  auto s = sync_core::lock_sync_session();
  // The next automatic run is due 60 seconds after this one. If the run starts at 1000 and the
  // check is made at 1002, values from 1060 to 1062 pass.
  EXPECT_GE(s->next_auto_run, before + 60);
  EXPECT_LE(s->next_auto_run, static_cast<std::int64_t>(sync_core::now_seconds()) + 60);
}

TEST_F(Runs, FailuresAreRecordedByKind) {
  put("n.md", note("n", "x"));
  ASSERT_TRUE(sync_app::run_sync());  // a previous good run
  auto good = sync_app::sync_status_snapshot();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* last_error;
    bool signed_in_after;
  } cases[] = {
      {"401", [this] { ASSERT_TRUE(api_->push_fault({{"action", "status"}, {"status", 401}, {"method", "GET"}})); },
       "Your sign-in expired or was revoked on another device. Please log in again.", false},
      {"unreachable", [this] { sign_in(account_.device_token, "http://127.0.0.1:1"); },
       "Couldn't reach the sync service. Will try again shortly.", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The 401 case leaves the session signed out, so it is restored before the next case. This
    // must come before arrange, which may sign in again with another server.
    sign_in(account_.device_token);
    c.arrange();
    auto before = static_cast<std::int64_t>(sync_core::now_seconds());
    auto ran = sync_app::run_sync();
    ASSERT_FALSE(ran);
    json status = sync_app::serialize_sync_status(sync_app::sync_status_snapshot());
    EXPECT_EQ(status["lastError"], c.last_error);
    EXPECT_EQ(status["signedIn"], c.signed_in_after);
    EXPECT_EQ(status["needsLogin"], !c.signed_in_after);
    EXPECT_EQ(status["lastSyncAt"], *good.last_sync_at);  // the previous success stays
    EXPECT_EQ(status["lastReport"]["pushed"], 1);
    // A failed run waits at least 300 seconds, not the 60 of a good one: started at 1000, the next
    // is due no earlier than 1300.
    EXPECT_GE(sync_core::lock_sync_session()->next_auto_run, before + 300);
  }
}

// An exception thrown inside a run (here by the status listener, as the run starts) ends it
// as a failure with its text, and the running mark is cleared: the next run goes ahead.
TEST_F(Runs, AnExceptionEndsTheRunAndClearsTheMark) {
  put("n.md", note("n", "x"));
  bool thrown = false;
  on_event_ = [&] {
    // exchange returns the old value, so the first event throws and later ones pass, including the
    // one that ends this run. Unwinding also releases the listener's events_mutex_, which the next
    // event needs.
    if (!std::exchange(thrown, true)) throw std::runtime_error("the listener broke");
  };
  // A default-constructed expected holds success, so the check for failure below also proves that
  // run_sync returned and assigned a result.
  std::expected<void, sync_app::RunFailure> ran;
  EXPECT_NO_THROW(ran = sync_app::run_sync());
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().text, "sync failed unexpectedly: the listener broke");
  EXPECT_EQ(ran.error().kind, sync_app::RunFailureKind::Other);
  json status = sync_app::serialize_sync_status(sync_app::sync_status_snapshot());
  EXPECT_EQ(status["syncing"], false);
  EXPECT_EQ(status["lastError"], "sync failed unexpectedly: the listener broke");
  json again = sync_app::sync_now_blocking();
  EXPECT_EQ(again["lastError"], nullptr);
  EXPECT_EQ(again["lastReport"]["pushed"], 1);
}

// Seven per-note errors: five kept raw, the first shown; a name containing "not signed in"
// signs nobody out, neither as a per-note error nor as a run-ending one.
TEST_F(Runs, PerNoteErrorsAndNamesThatLookLikeFailures) {
  // The bodies of 1000 characters are over this limit of 500 bytes, so all seven notes are refused
  // one by one while the run itself goes on.
  ASSERT_TRUE(api_->settings({{"max_blob_bytes", 500}}));
  put("not signed in.md", note("a0", std::string(1000, 'x')));
  for (int i = 1; i < 7; ++i) put("big" + std::to_string(i) + ".md", note("a" + std::to_string(i), std::string(1000, 'x')));
  auto before = static_cast<std::int64_t>(sync_core::now_seconds());
  json status = sync_app::sync_now_blocking();
  EXPECT_EQ(status["lastError"], "not signed in.md: too large for the sync service");
  EXPECT_EQ(status["signedIn"], true);
  ASSERT_EQ(status["lastReport"]["errors"].size(), 5u);
  // The errors follow the ids a0 to a6 and not the file names, by which big1.md would come before
  // "not signed in.md".
  EXPECT_EQ(status["lastReport"]["errors"][1], "big1.md: too large for the sync service");
  // Per-note errors delay the next automatic run by the longer 300 seconds too, although the run
  // was not cut short.
  EXPECT_GE(sync_core::lock_sync_session()->next_auto_run, before + 300);

  // A pulled note whose write fails with a text holding its name ends the run.
  ASSERT_TRUE(api_->settings({{"max_blob_bytes", 33554478}}));
  // With a plain file named x in the vault, the folder x cannot be made, so writing the pulled
  // note x/not signed in.md has to fail.
  put("x", "a plain file where a folder would go");
  upload_as_other_device("remote", "x/not signed in.md", note("remote", "r"));
  auto ran = sync_app::run_sync();
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().kind, sync_app::RunFailureKind::Other);
  // Just the prefix is compared, because the rest is the reason given for the failed write.
  EXPECT_TRUE(ran.error().text.starts_with("cannot write x/not signed in.md: ")) << ran.error().text;
  status = sync_app::serialize_sync_status(sync_app::sync_status_snapshot());
  EXPECT_EQ(status["signedIn"], true);
  EXPECT_EQ(status["lastError"], ran.error().text);
}

TEST_F(Runs, ASessionThatChangesDuringAStalledRunIsLeftAlone) {
  struct Case {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"logged out", [] {
         auto s = sync_core::lock_sync_session();
         s->config.reset();
         s->secrets.reset();
       }},
      {"signed in anew", [this] { sign_in("another-token"); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, so the empty report, error and time checked below can be
    // put down to this run.
    sync_core::reset_sync_session_for_test();
    sign_in(account_.device_token);
    // A /changes request left in the log by the previous case could end the wait below too early.
    ASSERT_TRUE(api_->clear_log());
    put("n.md", note("n", "x"));
    // Holds the reply back for 1500 ms, which leaves time to change the session while the run is
    // waiting for it.
    ASSERT_TRUE(api_->push_fault({{"action", "stall"}, {"ms", 1500}, {"path_prefix", "/v1/vaults/"}, {"method", "GET"}}));
    event_syncing_.clear();
    std::expected<void, sync_app::RunFailure> ran;
    std::thread runner([&] { ran = sync_app::run_sync(); });
    // This is an EXPECT on purpose: an ASSERT would return with the thread still joinable, and
    // destroying such a thread terminates the whole program.
    EXPECT_TRUE(wait_for_request("", "/changes"));
    c.change();
    // The join must come before ran and event_syncing_ are read, as the other thread writes both
    // without a lock shared with this code.
    runner.join();
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().text, sync_core::kSessionChangedText);
    // The run still clears its mark and sends its closing event, though its outcome is not stored
    // in the changed session.
    EXPECT_EQ(event_syncing_, (std::vector<bool>{true, false}));
    auto s = sync_core::lock_sync_session();
    EXPECT_FALSE(s->syncing);
    EXPECT_FALSE(s->last_error);
    EXPECT_FALSE(s->last_report);
    EXPECT_FALSE(s->last_sync_at);
    // Neither the sync state nor its temporary file may be left behind by a run whose session is
    // gone.
    EXPECT_FALSE(fs::exists(vault_ / ".tovalmere/sync.json"));
    EXPECT_FALSE(fs::exists(vault_ / ".tovalmere/sync.json.tmp"));
  }
}

// The current vault changes at the first event, yet the run must keep to the folder it began with.
// n.md exists in that folder alone, so one pushed note shows which folder was read, and the place
// of sync.json shows which was written.
TEST_F(Runs, TheRunSyncsTheFolderItChecked) {
  put("n.md", note("n", "x"));
  fs::create_directories(root_ / "other");
  on_event_ = [this] {
    on_event_ = nullptr;
    vault::set_current_vault(root_ / "other");  // a vault switch right after the run started
  };
  json status = sync_app::sync_now_blocking();
  EXPECT_EQ(status["lastReport"]["pushed"], 1);
  EXPECT_TRUE(fs::exists(vault_ / ".tovalmere/sync.json"));
  EXPECT_FALSE(fs::exists(root_ / "other/.tovalmere"));
}

}  // namespace
