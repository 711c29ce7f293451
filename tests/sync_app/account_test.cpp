// Account commands through the command table against the loopback sync service: replies,
// the session and files afterwards, and what reached the service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include "app/command_table.h"
#include "base/secret_json.h"
#include "crypto/credential_store.h"
#include "crypto/encoding.h"
#include "crypto/random.h"
#include "crypto/secrets.h"
#include "crypto/wrap.h"
#include "harness.h"
#include "sync/session.h"
#include "sync_api/client.h"
#include "sync_app/account_support.h"
#include "sync_app/status.h"
#include "vault/registry.h"

namespace {

namespace fs = std::filesystem;
using base::json;

// Both texts are longer than the 10 characters the password rule asks for, and they differ, so a
// change from one to the other is not refused as "the same password". The log searches look for
// them as secrets, so neither may appear in other test data.
constexpr char kPassword[] = "correct horse battery staple";
constexpr char kNewPassword[] = "another long passphrase here";

// One service process serves the whole suite: SetUpTestSuite starts it and TearDownTestSuite
// destroys it. Tests stay apart because SetUp resets the service's state, not because each has a
// process of its own.
std::unique_ptr<test_sync::ServiceProcess> g_service;
// Counts calls of the status sink. It is atomic so that a sink call made on another thread is
// counted without a race. Tests set it back to zero where only the events of the next step matter.
std::atomic<int> g_events{0};

// A plain copy of the table's reply. A successful reply holds JSON, a refused one a bare sentence,
// so value() is meant for successes: on a sentence json::parse throws and the test ends with that
// exception.
struct Reply {
  bool ok = false;
  std::string text;
  json value() const { return json::parse(text); }
};

// Makes the callback interface synchronous: the handler's callback fills a promise and get()
// blocks until it has. A handler that never replies therefore hangs the test, and one that replies
// twice makes set_value throw.
Reply call(std::string_view name, const json& args = json::object()) {
  // std::promise can only be moved, so it sits behind a shared pointer: the callback stays
  // copyable, and the promise lives for as long as some copy of the callback may still use it.
  auto promise = std::make_shared<std::promise<app::Reply>>();
  auto future = promise->get_future();
  app::invoke_handler_entry(name, std::string_view(base::dump_json(args)),
                            [promise](app::Reply r) { promise->set_value(std::move(r)); });
  app::Reply r = future.get();
  return {r.ok, r.text};
}

// Reads in binary mode so that comparisons are byte for byte. A file that cannot be opened reads
// as an empty string, so a comparison with expected text fails there instead of throwing.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The request log as (method path) lines.
std::vector<std::string> paths_of(const json& log) {
  std::vector<std::string> out;
  // Keeps the order of the log, so comparing the result with a list checks the sequence of
  // requests as well as which ones were sent.
  for (const auto& e : log) out.push_back(e["method"].get<std::string>() + " " + e["path"].get<std::string>());
  return out;
}

// Decodes the recorded request body and parses it. A request without a body gives a null value; a
// body that is not JSON makes the parse throw.
json body_of(const json& entry) {
  std::string raw;
  std::string b64 = entry["body_b64"].get<std::string>();
  // Standard base64 to bytes.
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Each character adds 6 bits, and a byte goes out once 8 or more have gathered. For "e30=": 'e'
  // is 30 and '3' is 55, giving 1975 with 12 bits, so 1975 >> 4 is 123, '{', and 4 bits wait. '0'
  // is 52, giving 126452 with 10 bits, and shifting by 2 and masking leaves 125, '}'.
  int bits = 0, value = 0;
  for (char c : b64) {
    auto at = kAlphabet.find(c);
    // The padding sign '=' is not in the alphabet, so it ends the loop. The few bits still waiting
    // at that point are filler and are dropped.
    if (at == std::string::npos) break;
    value = (value << 6) | static_cast<int>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // The accumulator is not cleared after a byte goes out. The mask cuts off the bits of
      // earlier characters that still stand above the current eight.
      raw.push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  return raw.empty() ? json() : json::parse(raw);
}

// Gives each test its own folder tree, vault, in-memory credential store, empty session and
// freshly reset service. Tests drive the application through call() and then look at three places:
// the files under dir_, the entries in store_, and the service's request log through api_.
class AccountFlows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto svc = test_sync::ServiceProcess::start();
    ASSERT_TRUE(svc) << svc.error();
    g_service = std::move(*svc);
    // The sink is set once for the suite and only counts. What a status contains is checked
    // through command replies instead.
    sync_app::set_sync_status_sink([] { g_events.fetch_add(1); });
  }
  static void TearDownTestSuite() { g_service.reset(); }

  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // string literal.
    char t[] = "/tmp/tv-accounts-XXXXXX";
    dir_ = ::mkdtemp(t);
    vault_ = dir_ / "vault";
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    ::setenv("TOVALMERE_SYNC_URL", g_service->base_url().c_str(), 1);
    ::setenv("COMPUTERNAME", "Test Laptop", 1);
    // Only the home folder is made here. "Downloads" inside it is left out, so the export has to
    // create it when it saves.
    fs::create_directories(dir_ / "home");
    fs::create_directories(vault_);
    vault::set_current_vault(vault_);
    // The test keeps its own pointer to the store it hands to the application. That lets it switch
    // the store off in the middle of a flow and count the entries left behind.
    store_ = std::make_shared<crypto::MemoryCredentialStore>();
    crypto::set_credential_store(store_);
    // Comes after the environment, the vault and the store are in place, so whatever the new
    // session reads belongs to this test's folders.
    sync_core::reset_sync_session_for_test();
    api_ = std::make_unique<test_sync::TestApi>(g_service->base_url());
    // Without this the address used by an earlier test would still be registered, and the tests
    // that compare the full request log would see that test's requests too.
    ASSERT_TRUE(api_->reset());
    // Set to zero last, so that an event from the steps above is not counted as the test's.
    g_events = 0;
  }
  // Drops the session before the store is taken away and the folders are deleted. The environment
  // variables are not put back; the next SetUp overwrites them, including HOME, which one test
  // unsets.
  void TearDown() override {
    sync_core::reset_sync_session_for_test();
    crypto::set_credential_store(nullptr);
    sync_app::test_hooks::set_export_time(0);
    fs::remove_all(dir_);
  }

  // Signs up and verifies with the mailed code; returns the status reply.
  json signed_up(const std::string& email = "ann@example.com", const std::string& password = kPassword) {
    Reply up = call("sync_sign_up", {{"email", email}, {"password", password}});
    EXPECT_TRUE(up.ok) << up.text;
    auto code = api_->latest_code(email, "verify");
    EXPECT_TRUE(code) << code.error();
    Reply verified = call("sync_verify_email", {{"code", *code}});
    EXPECT_TRUE(verified.ok) << verified.text;
    // The expectations above record a failure without stopping the test, so a failed verification
    // hands the caller a null value in place of a status.
    return verified.ok ? verified.value() : json();
  }
  // Returns a snapshot. Requests sent later do not show up in a copy taken earlier. If the log
  // cannot be fetched, the failure is recorded and an empty array comes back.
  json log() {
    auto l = api_->log();
    EXPECT_TRUE(l) << l.error();
    return l ? *l : json::array();
  }
  // The result has two layers: the read can fail, and a read that works can still find no
  // configuration. Both count as a test failure here, so this is for moments when an account file
  // must exist.
  sync_core::AccountConfig config() {
    auto c = sync_core::read_account_config(sync_core::sync_account_path());
    EXPECT_TRUE(c && *c);
    return c && *c ? **c : sync_core::AccountConfig{};
  }
  // Queues one canned reply for the given path. It is used up by the next request to that path,
  // which is why a retry in the tests below reaches the real handler without anything being
  // cleared. The assertion leaves only this helper, not the test that called it.
  void fault(const json& f) { ASSERT_TRUE(api_->push_fault(f)); }

  fs::path dir_;
  fs::path vault_;
  std::shared_ptr<crypto::MemoryCredentialStore> store_;
  std::unique_ptr<test_sync::TestApi> api_;
};

TEST_F(AccountFlows, SignUpVerifyWritesTheConfigurationAndTheEntry) {
  // Capitals and surrounding blanks go in, and the trimmed lower-case form must come back. The
  // service stores that form too, as the mailed code is looked up under it further down.
  Reply up = call("sync_sign_up", {{"email", "  Ann@Example.COM "}, {"password", kPassword}});
  ASSERT_TRUE(up.ok) << up.text;
  json reply = up.value();
  // Exactly two fields, so nothing else about the new keys is handed to the page by accident.
  ASSERT_EQ(reply.size(), 2u);
  EXPECT_EQ(reply["email"], "ann@example.com");
  EXPECT_TRUE(crypto::parse_recovery_key(reply["recoveryKey"].get<std::string>()));
  EXPECT_FALSE(fs::exists(sync_core::sync_account_path())) << "sign-up writes no file";
  EXPECT_EQ(g_events.load(), 0) << "sign-up emits no event";
  // With no file written yet, the pending address is held by the running session alone.
  EXPECT_EQ(call("sync_status").value()["pendingVerification"], "ann@example.com");

  auto code = api_->latest_code("ann@example.com", "verify");
  ASSERT_TRUE(code);
  // The blank and the newline imitate a pasted code. The recorded request body is compared below
  // to see that they were removed before sending.
  Reply verified = call("sync_verify_email", {{"code", " " + *code + "\n"}});
  ASSERT_TRUE(verified.ok) << verified.text;
  json status = verified.value();
  EXPECT_EQ(status["signedIn"], true);
  EXPECT_EQ(status["secretsPersisted"], true);
  EXPECT_EQ(status["pendingVerification"], nullptr);
  // A lower bound on purpose of the check: at least one event has to follow a sign-in, but the
  // exact number is not part of the rule.
  EXPECT_GE(g_events.load(), 1);

  auto c = config();
  // Writes the configuration that was read back out again and compares the bytes, so the file must
  // be exactly what the serialiser produces and must survive a round trip unchanged.
  EXPECT_EQ(read_file(sync_core::sync_account_path()), sync_core::account_config_json(c));
  EXPECT_EQ(c.email, "ann@example.com");
  EXPECT_EQ(c.device_name, "Test Laptop");
  EXPECT_EQ(c.synced_vault, vault_.string());
  EXPECT_TRUE(c.auto_sync);
  EXPECT_EQ(c.key_version, 1u);
  // Secrets are filed under the account identifier, not the address, so the identifier from the
  // configuration is what finds them.
  auto stored = crypto::load_stored_secrets(c.account_id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->vmk.size(), 32u);

  // No prelogin comes before the log-in here. The device chose the key derivation parameters
  // itself when it signed up, so it has nothing to ask for; a later log-in does ask.
  std::vector<std::string> expected = {"POST /v1/auth/register", "POST /v1/auth/verify-email", "POST /v1/auth/login"};
  json l = log();
  EXPECT_EQ(paths_of(l), expected);
  EXPECT_EQ(body_of(l[1])["code"], *code) << "the code is sent trimmed";
  json reg = body_of(l[0]);
  // The names are sorted so that the check does not depend on the order of the fields. Comparing
  // the whole list also fails if an additional field is ever sent.
  std::vector<std::string> keys;
  for (auto& [k, v] : reg.items()) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"account_id", "auth_key", "email", "kdf_params", "key_version", "pw_wrap",
                                            "rk_proof", "rk_wrap", "vault_id"}));
  EXPECT_TRUE(test_sync::find_secret_in_log(l, kPassword).empty());
  EXPECT_TRUE(test_sync::find_secret_in_log(l, crypto::base64url_encode(stored->vmk.bytes())).empty());
  // The key is raw bytes and may contain a zero, so the string is built with an explicit length.
  // The search then covers the plain bytes as well as the encoded form tried above.
  std::string vmk_raw(reinterpret_cast<const char*>(stored->vmk.data()), stored->vmk.size());
  EXPECT_TRUE(test_sync::find_secret_in_log(l, vmk_raw).empty()) << test_sync::describe_hits(test_sync::find_secret_in_log(l, vmk_raw));
}

// One refused command with its arguments and the exact sentence. The signed-out and the signed-in
// table below share it, because the same command can be refused for different reasons in the two
// states.
struct Refusal {
  const char* command;
  json args;
  const char* message;
};

// Refusals that are decided on the device: the message, and nothing reaches the service.
TEST_F(AccountFlows, RefusalsSendNothing) {
  // The long address has 243 + 12 = 255 bytes, one more than the limit; the check after the loop
  // shows that 242 + 12 = 254 is accepted. For a resend, a missing address and a null one mean the
  // same. The malformed Recovery Key is refused before its code is sent, so a typing mistake does
  // not cost the user an attempt.
  const std::vector<Refusal> signed_out = {
      {"sync_sign_up", {{"email", "no-at-sign.example.com"}, {"password", kPassword}}, "Please enter a valid email address."},
      {"sync_sign_up", {{"email", "@example.com"}, {"password", kPassword}}, "Please enter a valid email address."},
      {"sync_sign_up", {{"email", "ann@"}, {"password", kPassword}}, "Please enter a valid email address."},
      {"sync_sign_up", {{"email", "a@b@example.com"}, {"password", kPassword}}, "Please enter a valid email address."},
      {"sync_sign_up", {{"email", "ann smith@example.com"}, {"password", kPassword}}, "Please enter a valid email address."},
      {"sync_sign_up", {{"email", "ann@.example.com"}, {"password", kPassword}}, "Please enter a valid email address."},
      {"sync_sign_up", {{"email", "ann@example"}, {"password", kPassword}}, "Please enter a valid email address."},
      {"sync_sign_up", {{"email", std::string(243, 'a') + "@example.com"}, {"password", kPassword}},
       "Please enter a valid email address."},
      {"sync_verify_email", {{"code", "123456"}}, "Create an account first."},
      {"sync_resend_code", json::object(), "Enter your email first."},
      {"sync_resend_code", {{"email", nullptr}}, "Enter your email first."},
      {"sync_log_in", {{"email", "ann@@example.com"}, {"password", kPassword}}, "Please enter a valid email address."},
      {"sync_change_password", {{"current", "a"}, {"newPassword", "b"}, {"signOutOthers", true}}, "Sign in first."},
      {"sync_new_recovery_key", {{"password", kPassword}}, "Sign in first."},
      {"sync_reset_start", json::object(), "Sign in first."},
      {"sync_reset", {{"code", "123456"}, {"newPassword", kNewPassword}}, "Sign in first."},
      {"sync_recover_finish", {{"newPassword", kNewPassword}}, "Start the recovery again."},
      {"sync_recover_unlock", {{"email", "ann@example.com"}, {"code", "123456"}, {"recoveryKey", "not a key"}},
       "That doesn't look like a Recovery Key. Check for typos: it has letters and numbers in groups, ending with a "
       "check group."},
      {"sync_account_info", json::object(), "Sign in to see your account."},
      {"sync_remove_device", {{"id", "abc"}}, "Sign in to see your account."},
      {"sync_export_account", json::object(), "Sign in to see your account."},
      {"sync_delete_account", {{"password", kPassword}}, "Sign in first."},
      {"open_legal_page", {{"which", "Privacy"}}, "Unknown page."},
  };
  for (const auto& r : signed_out) {
    Reply got = call(r.command, r.args);
    EXPECT_FALSE(got.ok) << r.command << " " << r.args.dump();
    EXPECT_EQ(got.text, r.message) << r.command << " " << r.args.dump();
  }
  // 254 bytes pass the length rule; the request is then sent (and refused later only by the rules).
  EXPECT_TRUE(sync_app::validate_email(std::string(242, 'a') + "@example.com"));
  // One look at the log covers the whole table: a single request from one of the rows would make
  // it non-empty.
  EXPECT_EQ(log().size(), 0u) << log().dump();

  signed_up();
  // The sign-up above left its own three requests in the log. They have to go before an empty log
  // can prove anything about the rows below.
  ASSERT_TRUE(api_->clear_log());
  // The rows also fix which rule answers first. With a wrong current password and a short new one,
  // the length rule speaks, because it needs no request. An unusable device identifier is refused
  // on the device with the wording for a bad reply.
  const std::vector<Refusal> signed_in = {
      {"sync_sign_up", {{"email", "bob@example.com"}, {"password", kPassword}},
       "You're already signed in. Log out first to use a different account."},
      {"sync_change_password", {{"current", kPassword}, {"newPassword", kPassword}, {"signOutOthers", true}},
       "Choose a password that's different from your current one."},
      {"sync_change_password", {{"current", "wrong"}, {"newPassword", "short"}, {"signOutOthers", true}},
       "Use at least 10 characters. A passphrase of four or more random words works well."},
      {"sync_recover_start", {{"email", "ann@example.com"}}, "You're signed in. Log out first to recover an account."},
      {"sync_recover_unlock", {{"email", "ann@example.com"}, {"code", "1"}, {"recoveryKey", "x"}},
       "You're signed in. Log out first to recover an account."},
      {"sync_remove_device", {{"id", ""}}, "The sync service sent an unexpected reply."},
      {"sync_remove_device", {{"id", std::string(65, 'a')}}, "The sync service sent an unexpected reply."},
      {"sync_remove_device", {{"id", "../current"}}, "The sync service sent an unexpected reply."},
  };
  for (const auto& r : signed_in) {
    Reply got = call(r.command, r.args);
    EXPECT_FALSE(got.ok) << r.command;
    EXPECT_EQ(got.text, r.message) << r.command << " " << r.args.dump();
  }
  EXPECT_EQ(log().size(), 0u) << log().dump();
}

// Failures the service causes: the message, and the pending sign-up survives for a retry.
TEST_F(AccountFlows, ServiceFailuresOfSignUpAndVerification) {
  ASSERT_TRUE(call("sync_sign_up", {{"email", "ann@example.com"}, {"password", kPassword}}).ok);
  // The second attempt is refused by the service, but the first sign-up must stay pending: the
  // rest of this part verifies with the code mailed for it.
  EXPECT_EQ(call("sync_sign_up", {{"email", "ann@example.com"}, {"password", kPassword}}).text,
            "An account with this email already exists. Try logging in instead.");
  auto code = *api_->latest_code("ann@example.com", "verify");
  // Picks a guess that is certain to be wrong: if the mailed code happens to be 000000, the guess
  // becomes 111111.
  std::string wrong = code == "000000" ? "111111" : "000000";
  EXPECT_EQ(call("sync_verify_email", {{"code", wrong}}).text, "That code isn't right, or it has expired.");
  // The canned reply answers in place of the real handler, so the mailed code is not spent and can
  // still be used afterwards.
  fault({{"action", "status"}, {"status", 500}, {"path", "/v1/auth/verify-email"}});
  EXPECT_EQ(call("sync_verify_email", {{"code", code}}).text, "The sync service had a problem. Please try again shortly.");
  fault({{"action", "status"}, {"status", 429}, {"path", "/v1/auth/verify-email"}});
  EXPECT_EQ(call("sync_verify_email", {{"code", code}}).text, "Too many attempts. Please wait a few minutes and try again.");
  // Still pending after every failure: the right code now completes it.
  EXPECT_TRUE(call("sync_verify_email", {{"code", code}}).ok);

  // An expired code and a code whose tries are used up.
  ASSERT_TRUE(call("sync_log_out").ok);
  // With a lifetime of zero the code has already expired when it arrives, so even the right digits
  // are refused.
  ASSERT_TRUE(api_->settings({{"code_ttl_seconds", 0}}));
  ASSERT_TRUE(call("sync_sign_up", {{"email", "bob@example.com"}, {"password", kPassword}}).ok);
  EXPECT_EQ(call("sync_verify_email", {{"code", *api_->latest_code("bob@example.com", "verify")}}).text,
            "That code isn't right, or it has expired.");
  // One attempt per code: the resend mails a fresh code, the wrong guess below uses up its single
  // try, and then the right code gets the "too many attempts" sentence instead of being accepted.
  ASSERT_TRUE(api_->settings({{"code_ttl_seconds", 900}, {"code_max_attempts", 1}}));
  ASSERT_TRUE(call("sync_resend_code", {{"email", "someone-else@example.com"}}).ok);
  EXPECT_EQ(body_of(log().back())["email"], "bob@example.com") << "resend goes to the pending address";
  code = *api_->latest_code("bob@example.com", "verify");
  wrong = code == "000000" ? "111111" : "000000";
  EXPECT_EQ(call("sync_verify_email", {{"code", wrong}}).text, "That code isn't right, or it has expired.");
  EXPECT_EQ(call("sync_verify_email", {{"code", code}}).text, "Too many attempts. Please wait a few minutes and try again.");

  // Unreachable service.
  ::setenv("TOVALMERE_SYNC_URL", "http://127.0.0.1:9", 1);
  // The changed address takes effect at once, so the service URL is read again for the command and
  // not kept from the sign-up.
  EXPECT_EQ(call("sync_resend_code", json::object()).text, "Couldn't reach the sync service. Check your internet connection.");
  EXPECT_EQ(call("sync_status").value()["pendingVerification"], "bob@example.com");
}

// Ruling: a code the service accepted is never sent again. The verify request succeeds, the
// log-in fails; the retry logs in without the spent code (which the service would refuse).
TEST_F(AccountFlows, AVerifiedSignUpRetriesOnlyTheLogIn) {
  ASSERT_TRUE(call("sync_sign_up", {{"email", "ann@example.com"}, {"password", kPassword}}).ok);
  auto code = *api_->latest_code("ann@example.com", "verify");
  // Only the log-in path is faulted. The verification before it reaches the real service and
  // succeeds, which leaves the flow halfway.
  fault({{"action", "status"}, {"status", 500}, {"path", "/v1/auth/login"}});
  EXPECT_EQ(call("sync_verify_email", {{"code", code}}).text, "The sync service had a problem. Please try again shortly.");
  // Clearing the log here means that the list checked below holds only what the retry sent.
  ASSERT_TRUE(api_->clear_log());
  Reply retry = call("sync_verify_email", {{"code", code}});
  ASSERT_TRUE(retry.ok) << retry.text;
  EXPECT_EQ(retry.value()["signedIn"], true);
  EXPECT_EQ(paths_of(log()), std::vector<std::string>{"POST /v1/auth/login"});
}

// A log-in reply naming another account stops the verification; the pending sign-up stays.
TEST_F(AccountFlows, AVerificationThatLogsInToAnotherAccountStops) {
  ASSERT_TRUE(call("sync_sign_up", {{"email", "ann@example.com"}, {"password", kPassword}}).ok);
  auto code = *api_->latest_code("ann@example.com", "verify");
  // The reply looks like a proper log-in, but its account identifier is not the one created at
  // sign-up. That comparison has to stop the flow before anything is written.
  fault({{"action", "status"}, {"status", 200}, {"path", "/v1/auth/login"},
         {"body", {{"account_id", "ffffffffffffffffffffffffffffffff"}, {"vault_id", "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee"},
                   {"key_version", 1}, {"device_token", "other-token"}, {"pw_wrap", "AAAA"}}}});
  EXPECT_EQ(call("sync_verify_email", {{"code", code}}).text,
            "The sync server returned a different account than the one just created, so sign-in was stopped.");
  EXPECT_FALSE(fs::exists(sync_core::sync_account_path()));
  EXPECT_EQ(call("sync_status").value()["pendingVerification"], "ann@example.com");
  // The canned reply is used up, so this attempt gets the real log-in reply. It works only because
  // the refusal above kept the pending sign-up.
  Reply retry = call("sync_verify_email", {{"code", code}});
  ASSERT_TRUE(retry.ok) << retry.text;
  EXPECT_EQ(retry.value()["signedIn"], true);
}

// An unverified address cannot log in; a second log-in leaves the first token alive.
TEST_F(AccountFlows, LogInBeforeVerificationAndASecondLogIn) {
  ASSERT_TRUE(call("sync_sign_up", {{"email", "ann@example.com"}, {"password", kPassword}}).ok);
  // Cancelling forgets the sign-up on the device only. The service keeps the unverified account,
  // which is what the refused log-in below runs into.
  ASSERT_TRUE(call("sync_cancel_signup").ok);
  EXPECT_EQ(call("sync_log_in", {{"email", "ann@example.com"}, {"password", kPassword}}).text,
            "Please verify your email address first.");
  EXPECT_FALSE(fs::exists(sync_core::sync_account_path()));
  // Nothing is pending any more, so this command takes the address and the password along with the
  // code instead of finding them in the session.
  ASSERT_TRUE(call("sync_verify_and_log_in", {{"email", "ann@example.com"}, {"password", kPassword},
                                              {"code", *api_->latest_code("ann@example.com", "verify")}}).ok);
  std::string first_token;
  {
    // The block ends the lock before the next command, which needs the session itself. The token
    // is copied out because the second log-in replaces the session's secrets.
    auto session = sync_core::lock_sync_session();
    first_token = std::string(session->secrets->device_token.view());
  }
  ASSERT_TRUE(api_->clear_log());
  ASSERT_TRUE(call("sync_log_in", {{"email", "ann@example.com"}, {"password", kPassword}}).ok);
  // A log-in first asks for the account's key derivation parameters, since the authentication key
  // cannot be computed without them.
  EXPECT_EQ(paths_of(log()), (std::vector<std::string>{"POST /v1/auth/prelogin", "POST /v1/auth/login"}));
  // The first token still works at the service.
  auto old_client = sync_api::build_sync_client(g_service->base_url(), first_token);
  ASSERT_TRUE(old_client);
  sync_api::Request r;
  r.method = "GET";
  r.path = "/v1/account";
  EXPECT_TRUE(old_client->execute(r));
}

// Ruling: the same for recovery. The new password is set at the service, the sign-in fails;
// the retry only signs in.
TEST_F(AccountFlows, ARecoveredAccountRetriesOnlyTheSignIn) {
  signed_up();
  // signed_up() does not hand on the Recovery Key from the sign-up, so a new one is made here
  // while the password check is still possible.
  Reply key = call("sync_new_recovery_key", {{"password", kPassword}});
  ASSERT_TRUE(key.ok) << key.text;
  // Recovery is refused while signed in, so the log-out has to come first.
  ASSERT_TRUE(call("sync_log_out").ok);
  ASSERT_TRUE(call("sync_recover_start", {{"email", "ann@example.com"}}).ok);
  auto code = *api_->latest_code("ann@example.com", "recover");
  Reply unlocked = call("sync_recover_unlock", {{"email", "ann@example.com"}, {"code", code},
                                                {"recoveryKey", key.value().get<std::string>()}});
  ASSERT_TRUE(unlocked.ok) << unlocked.text;
  // As with verification, only the log-in is faulted. The new password is already set at the
  // service when the failure is reported.
  fault({{"action", "status"}, {"status", 500}, {"path", "/v1/auth/login"}});
  EXPECT_EQ(call("sync_recover_finish", {{"newPassword", kNewPassword}}).text,
            "The sync service had a problem. Please try again shortly.");
  ASSERT_TRUE(api_->clear_log());
  Reply retry = call("sync_recover_finish", {{"newPassword", kNewPassword}});
  ASSERT_TRUE(retry.ok) << retry.text;
  // No recovery request appears in the retry. The prelogin is there because the sign-in fetches
  // the parameters that belong to the new password.
  EXPECT_EQ(paths_of(log()), (std::vector<std::string>{"POST /v1/auth/prelogin", "POST /v1/auth/login"}));
}

// Replies the service could send that the device must not accept, with the exact sentence.
TEST_F(AccountFlows, FaultedLogInAndUnlockReplies) {
  signed_up();
  auto c = config();
  // The first logged request is the registration, so this is the real password wrap that the
  // service stores. The altered replies below start from it.
  json reg = body_of(log()[0]);
  std::string pw_wrap = reg["pw_wrap"], rk_wrap = reg["rk_wrap"];
  ASSERT_TRUE(call("sync_log_out").ok);
  // Everything but the wrap is right, including both identifiers, so a refusal can come only from
  // the wrap.
  auto login_reply = [&](const std::string& wrap) {
    return json{{"action", "status"},      {"status", 200},        {"path", "/v1/auth/login"},
                {"body", {{"account_id", c.account_id}, {"vault_id", c.vault_id}, {"key_version", 1},
                          {"device_token", "faked-token"}, {"pw_wrap", wrap}}}};
  };
  // Swaps one character for another of the same alphabet. The text still decodes to the same
  // length, but its content is changed, so it must fail when opened and not when decoded.
  auto flipped = [](std::string text) {
    text[20] = text[20] == 'A' ? 'B' : 'A';
    return text;
  };
  // Builds n bytes with the given first byte and the rest set to 7. The first byte is read as the
  // version, and n must be at least 1.
  auto bytes_text = [](std::size_t n, std::uint8_t first) {
    std::vector<std::uint8_t> b(n, 7);
    b[0] = first;
    return crypto::base64url_encode(b);
  };
  const std::string kNotOpen =
      "Couldn't unlock your notes with that password. If you're sure it's right, the server may be sending bad data.";
  // Two outcomes are told apart: text that is not strict base64url, where even a trailing '='
  // counts, is "damaged", while anything that decodes but does not open gets one shared sentence,
  // whatever the reason.
  const std::vector<std::pair<std::string, std::string>> login_cases = {
      {"not*base64url", "The sync server sent damaged key data."},
      {pw_wrap + "=", "The sync server sent damaged key data."},
      {flipped(pw_wrap), kNotOpen},
      {bytes_text(72, 1), kNotOpen},  // a wrong length still reads as "does not open"
      {bytes_text(73, 2), kNotOpen},  // so does an unknown version
  };
  for (const auto& [wrap, message] : login_cases) {
    fault(login_reply(wrap));
    // The password is the right one in each round, so the device gets as far as the wrap. The file
    // check after it shows that a refused wrap leaves no account behind.
    EXPECT_EQ(call("sync_log_in", {{"email", "ann@example.com"}, {"password", kPassword}}).text, message) << wrap;
    EXPECT_FALSE(fs::exists(sync_core::sync_account_path()));
  }
  // All canned replies are used up by now, so this refusal comes from the service itself.
  EXPECT_EQ(call("sync_log_in", {{"email", "ann@example.com"}, {"password", "wrong password here"}}).text,
            "The email or password is incorrect.");

  // Unlock replies.
  signed_up("bob@example.com");
  Reply key = call("sync_new_recovery_key", {{"password", kPassword}});
  ASSERT_TRUE(key.ok);
  // Read before the log-out, which deletes the file the configuration comes from.
  auto bob = config();
  ASSERT_TRUE(call("sync_log_out").ok);
  ASSERT_TRUE(call("sync_recover_start", {{"email", "bob@example.com"}}).ok);
  auto code = *api_->latest_code("bob@example.com", "recover");
  auto unlock_reply = [&](const std::string& wrap, const std::string& vault_id) {
    return json{{"action", "status"}, {"status", 200}, {"path", "/v1/auth/recover/unlock"},
                {"body", {{"rk_wrap", wrap}, {"vault_id", vault_id}, {"account_id", bob.account_id}, {"key_version", 1}}}};
  };
  const std::string kKeyNotOpen = "That Recovery Key doesn't unlock this account's notes.";
  // The same 73 bytes give the Recovery Key sentence with a proper vault identifier and the
  // "unexpected reply" sentence with a bad one, so the identifier is judged before the wrap is
  // opened. An empty one, one with a slash and one of 65 characters are all refused.
  const std::vector<std::tuple<std::string, std::string, std::string>> unlock_cases = {
      {"not*base64url", bob.vault_id, "The sync server sent damaged key data."},
      {bytes_text(72, 1), bob.vault_id, kKeyNotOpen},
      {bytes_text(73, 1), bob.vault_id, kKeyNotOpen},
      {bytes_text(73, 1), "a/b", "The sync service sent an unexpected reply."},
      {bytes_text(73, 1), "", "The sync service sent an unexpected reply."},
      {bytes_text(73, 1), std::string(65, 'v'), "The sync service sent an unexpected reply."},
  };
  for (const auto& [wrap, vault_id, message] : unlock_cases) {
    fault(unlock_reply(wrap, vault_id));
    EXPECT_EQ(call("sync_recover_unlock", {{"email", "bob@example.com"}, {"code", code},
                                           {"recoveryKey", key.value().get<std::string>()}})
                  .text,
              message)
        << wrap << " " << vault_id;
  }
  // None of the refused unlocks may leave a half-open recovery, so there is nothing for this
  // command to finish.
  EXPECT_EQ(call("sync_recover_finish", {{"newPassword", kNewPassword}}).text, "Start the recovery again.");
}

// Ruling: sign-out always completes locally, but says so when the saved sign-in stayed in
// the keychain (a literal reading reports success while both entries stay stored).
TEST_F(AccountFlows, SignOutReportsAnEntryItCouldNotRemove) {
  signed_up();
  auto c = config();
  // The store fails only after the secrets were saved, so the log-out finds an entry it should
  // remove and cannot.
  store_->set_available(false);
  Reply out = call("sync_log_out");
  ASSERT_TRUE(out.ok);
  json status = out.value();
  EXPECT_EQ(status["signedIn"], false);
  EXPECT_EQ(status["needsLogin"], false);
  ASSERT_TRUE(status["lastError"].is_string()) << status.dump();
  EXPECT_TRUE(status["lastError"].get<std::string>().starts_with(
      "You're signed out, but your saved sign-in couldn't be removed from the system keychain: "));
  EXPECT_FALSE(fs::exists(sync_core::sync_account_path()));
  // The store has to be back before the entry can be read; only then does the next line tell
  // "still stored" from "not reachable".
  store_->set_available(true);
  EXPECT_TRUE(crypto::load_stored_secrets(c.account_id)) << "the entry really stayed";

  // Without persisted secrets there is nothing to report.
  sync_core::reset_sync_session_for_test();
  // The file went with the first log-out and the new session holds no secrets, so the error must
  // be null even though an old entry is still in the store.
  EXPECT_EQ(call("sync_log_out").value()["lastError"], nullptr);
}

// Ruling: sign-out removes the file's account entry as well as the session's, when they differ.
TEST_F(AccountFlows, SignOutRemovesTheEntriesOfBothAccounts) {
  signed_up();
  auto a = config();
  // Another process wrote a different account into the file meanwhile.
  auto other = a;
  other.account_id = "0123456789abcdef0123456789abcdef";
  // Gives the second account an entry of its own, so that its absence after the log-out means it
  // was removed.
  ASSERT_TRUE(crypto::store_secrets(other.account_id, "t", std::vector<std::uint8_t>(32, 1)));
  // From here the file names one account while the running session still holds the other.
  ASSERT_TRUE(sync_core::write_account_config(sync_core::sync_account_path(), other));
  ASSERT_TRUE(call("sync_log_out").ok);
  EXPECT_FALSE(crypto::load_stored_secrets(a.account_id));
  EXPECT_FALSE(crypto::load_stored_secrets(other.account_id));
  // Also rules out an entry left under some other name, which the two lookups above would miss.
  EXPECT_EQ(store_->entry_count(), 0u);
}

// Ruling: signing in to another account without a log-out starts the vault's sync afresh;
// the same account keeps its state.
TEST_F(AccountFlows, AnotherAccountStartsTheVaultsSyncStateAfresh) {
  signed_up("ann@example.com");
  // The path depends on the vault alone, so both accounts use the same state file. That is why a
  // change of account has to remove it.
  fs::path state = sync_app::vault_sync_state_path(vault_);
  fs::create_directories(state.parent_path());
  std::ofstream(state) << "{}";
  // Logging in again over the same account must not touch the file, or the next sync would lose
  // its place.
  ASSERT_TRUE(call("sync_log_in", {{"email", "ann@example.com"}, {"password", kPassword}}).ok);
  EXPECT_TRUE(fs::exists(state)) << "the same account keeps its cursor";

  ASSERT_TRUE(call("sync_log_out").ok);
  signed_up("bob@example.com");
  // Written again after the change of account, so that the state now counts as Bob's whatever
  // happened to the earlier file.
  std::ofstream(state) << "{}";
  // Bob's configuration stays; Ann logs in over it from this vault.
  ASSERT_TRUE(call("sync_log_in", {{"email", "ann@example.com"}, {"password", kPassword}}).ok);
  EXPECT_FALSE(fs::exists(state)) << "Ann must not start from Bob's cursor";
  EXPECT_EQ(config().email, "ann@example.com");
}

TEST_F(AccountFlows, AccountDetailsAndTheirFaults) {
  signed_up();
  Reply info = call("sync_account_info");
  ASSERT_TRUE(info.ok) << info.text;
  json v = info.value();
  EXPECT_EQ(v["email"], "ann@example.com");
  ASSERT_EQ(v["devices"].size(), 1u);
  EXPECT_EQ(v["devices"][0]["name"], "Test Laptop");
  EXPECT_EQ(v["devices"][0]["current"], true);
  // Looks at the text and not the parsed value, because the order of the fields is what is being
  // checked.
  EXPECT_EQ(info.text.find("{\"email\""), 0u) << "keys in the page's order: " << info.text;

  // Storage is required and may not be negative: one reply leaves it out, the other claims -1
  // bytes used.
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"email", "ann@example.com"}}, "The sync service sent an unexpected reply."},
      {{{"email", "ann@example.com"}, {"storage", {{"used_bytes", -1}, {"cap_bytes", 5}}}},
       "The sync service sent an unexpected reply."},
  };
  for (const auto& [body, message] : cases) {
    fault({{"action", "status"}, {"status", 200}, {"path", "/v1/account"}, {"body", body}});
    EXPECT_EQ(call("sync_account_info").text, message) << body.dump();
  }
  // A sparse device entry is completed instead of refused: the unknown field disappears, the two
  // missing times become null, and a missing "current" reads as false. The exact text below fixes
  // all of that and the order.
  fault({{"action", "status"}, {"status", 200}, {"path", "/v1/account"},
         {"body", {{"email", "e@x.y"}, {"storage", {{"used_bytes", 1}, {"cap_bytes", 2}}},
                   {"devices", {{{"id", "d1"}, {"name", "N"}, {"extra", 1}}}}}}});
  EXPECT_EQ(call("sync_account_info").text,
            R"({"email":"e@x.y","storage":{"used_bytes":1,"cap_bytes":2},"devices":[{"id":"d1","name":"N","created_at":null,"last_seen_at":null,"current":false}]})");
  // Unlike storage, the device list may be missing. It then becomes an empty array, so the page
  // does not have to handle its absence.
  fault({{"action", "status"}, {"status", 200}, {"path", "/v1/account"},
         {"body", {{"email", "e@x.y"}, {"storage", {{"used_bytes", 1}, {"cap_bytes", 2}}}}}});
  EXPECT_EQ(call("sync_account_info").value()["devices"], json::array());
  // A revoked token reads like a wrong password (every 401 does).
  fault({{"action", "status"}, {"status", 401}, {"path", "/v1/account"}, {"body", {{"error", "unauthorized"}}}});
  EXPECT_EQ(call("sync_account_info").text, "The email or password is incorrect.");
}

// The export: the exact name, the exact bytes, never replacing or following what is there.
TEST_F(AccountFlows, ExportSavesANewFileOnly) {
  signed_up();
  // The file name is made from the time, so fixing the clock makes the name predictable and lets
  // two exports aim at the same one.
  sync_app::test_hooks::set_export_time(1797271509);  // 2026-12-14T18:05:09Z
  const fs::path downloads = dir_ / "home" / "Downloads";
  const fs::path expected = downloads / "tovalmere-account-data-20261214-180509000.json";
  // A body given as a string goes out as it stands, here the two characters 42. That is valid JSON
  // without being an object, so it shows that the export saves the received bytes and asks only
  // that they parse.
  fault({{"action", "status"}, {"status", 200}, {"path", "/v1/account/export"}, {"body", "42"}, {"content_type", "application/json"}});
  Reply saved = call("sync_export_account");
  ASSERT_TRUE(saved.ok) << saved.text;
  EXPECT_EQ(saved.value(), expected.string());
  EXPECT_EQ(read_file(expected), "42");

  // The same second again: refused, the first file kept.
  Reply again = call("sync_export_account");
  EXPECT_FALSE(again.ok);
  EXPECT_TRUE(again.text.starts_with("Couldn't save the file: ")) << again.text;
  // The second export fetched the account's real data, so unchanged content here means that it did
  // not overwrite the file.
  EXPECT_EQ(read_file(expected), "42");

  // A planted link at the name is neither followed nor replaced.
  sync_app::test_hooks::set_export_time(1797271510);
  const fs::path planted = downloads / "tovalmere-account-data-20261214-180510000.json";
  const fs::path victim = dir_ / "victim.txt";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, planted);
  Reply linked = call("sync_export_account");
  // Following the link would change the victim file, and replacing it would leave a regular file
  // in its place. The two checks after this one catch each case.
  EXPECT_TRUE(linked.text.starts_with("Couldn't save the file: ")) << linked.text;
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_TRUE(fs::is_symlink(planted));

  fault({{"action", "status"}, {"status", 200}, {"path", "/v1/account/export"}, {"body", "plain text"}});
  // Moves on to an unused name, so the refusal can come only from the body, which is not JSON, and
  // not from a file already there.
  sync_app::test_hooks::set_export_time(1797271511);
  EXPECT_EQ(call("sync_export_account").text, "The sync service sent an unexpected reply.");
  // No temporary file stays behind after any of it.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(downloads)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // The exact list allows the saved file and the planted link and nothing else, so it also shows
  // that the refused body left no file under the third name.
  EXPECT_EQ(names, (std::vector<std::string>{expected.filename().string(), planted.filename().string()}));

  ::unsetenv("HOME");
  EXPECT_EQ(call("sync_export_account").text, "Couldn't find your Downloads folder.");
}

TEST_F(AccountFlows, DeletionEndsSignedOutAndKeepsTheNotes) {
  signed_up();
  auto c = config();
  fs::path state = sync_app::vault_sync_state_path(vault_);
  fs::create_directories(state.parent_path());
  std::ofstream(state) << "{}";
  std::ofstream(vault_ / "Note.md") << "text";
  // The service checks the password before anything is deleted, so after a wrong one the account
  // file must still be there.
  EXPECT_EQ(call("sync_delete_account", {{"password", "wrong password here"}}).text, "The email or password is incorrect.");
  EXPECT_TRUE(fs::exists(sync_core::sync_account_path()));
  // Set to zero after the refused attempt, so that the count below belongs to the deletion that
  // went through.
  g_events = 0;
  Reply deleted = call("sync_delete_account", {{"password", kPassword}});
  ASSERT_TRUE(deleted.ok) << deleted.text;
  EXPECT_EQ(deleted.value()["signedIn"], false);
  EXPECT_GE(g_events.load(), 1);
  EXPECT_FALSE(fs::exists(sync_core::sync_account_path()));
  // The vault's sync state goes with the account, while the note beside it stays: deletion ends
  // the syncing, not the user's own files.
  EXPECT_FALSE(fs::exists(state));
  EXPECT_TRUE(fs::exists(vault_ / "Note.md"));
  EXPECT_FALSE(crypto::load_stored_secrets(c.account_id));
  // The password is right this time. An address that no longer exists gets the same sentence as a
  // wrong password, so the reply does not tell the two apart.
  EXPECT_EQ(call("sync_log_in", {{"email", "ann@example.com"}, {"password", kPassword}}).text,
            "The email or password is incorrect.");
}

// Every sign-in starts one run, after its `sync-status` went out.
TEST_F(AccountFlows, EachSignInEmitsTheStatusThenStartsOneRun) {
  std::vector<int> events_seen_by_runs;
  std::mutex m;
  // Notes how many status events had gone out when a run was started. The lock is there because
  // the starter may be called on another thread than the test's.
  sync_app::set_run_starter([&] {
    std::lock_guard lock(m);
    events_seen_by_runs.push_back(g_events.load());
  });
  signed_up();
  ASSERT_TRUE(call("sync_log_in", {{"email", "ann@example.com"}, {"password", kPassword}}).ok);
  // The starter refers to local variables of this test, so it has to be removed before they go out
  // of scope.
  sync_app::set_run_starter(nullptr);
  std::lock_guard lock(m);
  // Two sign-ins, the verification and the log-in, give exactly two runs. The first must have seen
  // an event already and the second more than the first, which proves the order.
  ASSERT_EQ(events_seen_by_runs.size(), 2u);
  EXPECT_GE(events_seen_by_runs[0], 1);
  EXPECT_GT(events_seen_by_runs[1], events_seen_by_runs[0]);
}

TEST_F(AccountFlows, NoKeychainSignsInForThisProcessOnly) {
  store_->set_available(false);
  // A missing keychain does not block the sign-in. The secrets stay in memory and the status says
  // that they were not saved.
  json status = signed_up();
  EXPECT_EQ(status["signedIn"], true);
  EXPECT_EQ(status["secretsPersisted"], false);
  // A restart: the configuration is read back without secrets.
  sync_core::reset_sync_session_for_test();
  // The account file survived but its secrets did not, so the account is known and still asks for
  // a log-in. That differs from being signed out, where needsLogin is false.
  json after = call("sync_status").value();
  EXPECT_EQ(after["needsLogin"], true);
  EXPECT_EQ(after["signedIn"], false);
}

// An independent oracle (Python: PyNaCl, hashlib) opens every key of the logged bodies: the
// authentication keys follow from the passwords and parameters, and every wrap opens, with the
// password or the Recovery Key text shown to the user, to one and the same vault key.
TEST_F(AccountFlows, LoggedBodiesOpenInAnIndependentImplementation) {
  Reply up = call("sync_sign_up", {{"email", "ann@example.com"}, {"password", kPassword}});
  ASSERT_TRUE(up.ok);
  const std::string first_key = up.value()["recoveryKey"];
  ASSERT_TRUE(call("sync_verify_email", {{"code", *api_->latest_code("ann@example.com", "verify")}}).ok);
  // From here each step rewraps the vault key and sends a body with a new wrap: password change,
  // new Recovery Key, reset, then recovery. The order matters, because every step uses the
  // password or key that the one before it left valid.
  ASSERT_TRUE(call("sync_change_password", {{"current", kPassword}, {"newPassword", kNewPassword}, {"signOutOthers", false}}).ok);
  Reply second = call("sync_new_recovery_key", {{"password", kNewPassword}});
  ASSERT_TRUE(second.ok);
  ASSERT_TRUE(call("sync_reset_start").ok);
  Reply third = call("sync_reset", {{"code", " " + *api_->latest_code("ann@example.com", "reset") + " "}, {"newPassword", kPassword}});
  ASSERT_TRUE(third.ok) << third.text;
  // The recovery below uses the third key. The reset replaced the second one, just as that had
  // replaced the first.
  ASSERT_TRUE(call("sync_log_out").ok);
  ASSERT_TRUE(call("sync_recover_start", {{"email", "ann@example.com"}}).ok);
  ASSERT_TRUE(call("sync_recover_unlock", {{"email", "ann@example.com"}, {"code", *api_->latest_code("ann@example.com", "recover")},
                                           {"recoveryKey", third.value().get<std::string>()}}).ok);
  ASSERT_TRUE(call("sync_recover_finish", {{"newPassword", kNewPassword}}).ok);

  json l = log();
  // Returns the body of the first request to the path. That is enough here because each path asked
  // for occurs once in this flow.
  auto body_at = [&](const std::string& p) {
    for (const auto& e : l)
      if (e["path"] == p) return body_of(e);
    ADD_FAILURE() << "no request to " << p;
    return json::object();
  };
  json reg = body_at("/v1/auth/register");
  json change = body_at("/v1/account/password");
  EXPECT_EQ(change["revoke_other_devices"], false);
  json input = {{"account_id", reg["account_id"]}, {"vault_id", reg["vault_id"]}, {"key_version", 1}};
  // The prefix tells the script how the fields are named: the registration uses plain names, the
  // later bodies put "new_" in front. Each entry carries only the secrets whose wraps its body
  // contains. The password change also carries the old password with the old parameters, so that
  // its proof of the current password can be recomputed.
  input["checks"] = {
      {{"name", "register"}, {"prefix", ""}, {"password", kPassword}, {"recovery_key", first_key}, {"body", reg}},
      {{"name", "password"}, {"prefix", "new_"}, {"password", kNewPassword}, {"body", change},
       {"current_password", kPassword}, {"current_kdf_params", reg["kdf_params"]}},
      {{"name", "recovery-key"}, {"prefix", "new_"}, {"recovery_key", second.value()}, {"body", body_at("/v1/account/recovery-key")}},
      {{"name", "reset"}, {"prefix", "new_"}, {"password", kPassword}, {"recovery_key", third.value()}, {"body", body_at("/v1/account/reset")}},
      {{"name", "recover"}, {"prefix", "new_"}, {"password", kNewPassword}, {"body", body_at("/v1/auth/recover")}},
  };
  const fs::path in = dir_ / "oracle-in.json", out = dir_ / "oracle-out.json";
  std::ofstream(in) << input.dump();
  std::string command = std::string(TV_PYTHON) + " " + TV_INTEROP_SCRIPT + " account " + in.string() + " " + out.string();
  // The script has to exit with 0 and write its findings to the second file, which is read next.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  json found = json::parse(read_file(out));
  auto c = config();
  auto stored = crypto::load_stored_secrets(c.account_id);
  ASSERT_TRUE(stored);
  const std::string vmk_hex = crypto::hex_lower(stored->vmk.bytes());
  // One result for each of the five checks. Without this an empty result file would let the loop
  // below pass without testing anything.
  ASSERT_EQ(found.size(), 5u);
  for (const auto& f : found) {
    // Passwords and Recovery Keys change through the flow, but the vault key does not: each wrap
    // must open to the key this device still holds at the end.
    for (const auto& v : f["vmks"]) EXPECT_EQ(v, vmk_hex) << f["name"];
    if (f.contains("auth_key_matches")) EXPECT_EQ(f["auth_key_matches"], true) << f["name"];
    if (f.contains("rk_proof_matches")) EXPECT_EQ(f["rk_proof_matches"], true) << f["name"];
    if (f.contains("current_auth_key_matches")) EXPECT_EQ(f["current_auth_key_matches"], true) << f["name"];
  }
  EXPECT_EQ(body_at("/v1/account/reset")["code"], *api_->latest_code("ann@example.com", "reset")) << "sent trimmed";
  // No password, vault key or Recovery Key text reached the service in any encoding.
  std::string vmk_raw(reinterpret_cast<const char*>(stored->vmk.data()), stored->vmk.size());
  for (const std::string& secret : {std::string(kPassword), std::string(kNewPassword), first_key,
                                    second.value().get<std::string>(), third.value().get<std::string>(), vmk_raw}) {
    auto hits = test_sync::find_secret_in_log(l, secret);
    EXPECT_TRUE(hits.empty()) << test_sync::describe_hits(hits);
  }
}

// Parameters a service sends are held to the same bounds as the device's own: a sign-in or a
// password check stops before its log-in, and nothing changes on the device.
TEST_F(AccountFlows, WeakParametersFromTheServiceAreRefused) {
  signed_up();
  const std::string file = read_file(sync_core::sync_account_path());
  // Starts from the parameters the device chose for itself, which are known to be accepted, so
  // each variant below is wrong in exactly one field.
  json good = body_of(log()[0])["kdf_params"];
  const std::string kWeak =
      "The sync server asked for weaker password protection than this app allows, so sign-in was stopped.";
  auto with = [&](const char* key, json value) {
    json p = good;
    p[key] = std::move(value);
    return p;
  };
  // Covers both sides of the ranges for t and p, a memory size that is too small, an unknown
  // version, another algorithm, and the right algorithm in different capitals, since the name has
  // to match exactly.
  const std::vector<json> weak = {with("m_kib", 32767), with("t", 1),    with("t", 11),
                                  with("p", 0),         with("p", 9),    with("version", 2),
                                  with("alg", "Argon2id"), with("alg", "argon2i")};
  auto prelogin_reply = [](const json& params) {
    return json{{"action", "status"}, {"status", 200}, {"path", "/v1/auth/prelogin"}, {"body", {{"kdf_params", params}}}};
  };
  // Signed in: the password checks of the security commands and the deletion.
  for (const auto& params : weak) {
    ASSERT_TRUE(api_->clear_log());
    fault(prelogin_reply(params));
    EXPECT_EQ(call("sync_new_recovery_key", {{"password", kPassword}}).text, kWeak) << params.dump();
    // The prelogin is the last request. Had the log-in followed, a key derived with the weak
    // parameters would already have been sent.
    EXPECT_EQ(paths_of(log()), std::vector<std::string>{"POST /v1/auth/prelogin"}) << params.dump();
  }
  fault(prelogin_reply(weak[0]));
  EXPECT_EQ(call("sync_change_password", {{"current", kPassword}, {"newPassword", kNewPassword}, {"signOutOthers", true}}).text,
            kWeak);
  fault(prelogin_reply(weak[1]));
  EXPECT_EQ(call("sync_delete_account", {{"password", kPassword}}).text, kWeak);
  // The file is compared byte for byte with the copy taken before the refusals, so not even a
  // harmless rewrite goes unnoticed.
  EXPECT_EQ(read_file(sync_core::sync_account_path()), file);
  EXPECT_EQ(call("sync_status").value()["signedIn"], true);

  // Signed out: the log-in is never sent, no file is written.
  ASSERT_TRUE(call("sync_log_out").ok);
  for (const auto& params : weak) {
    ASSERT_TRUE(api_->clear_log());
    fault(prelogin_reply(params));
    EXPECT_EQ(call("sync_log_in", {{"email", "ann@example.com"}, {"password", kPassword}}).text, kWeak) << params.dump();
    EXPECT_EQ(paths_of(log()), std::vector<std::string>{"POST /v1/auth/prelogin"}) << params.dump();
    EXPECT_FALSE(fs::exists(sync_core::sync_account_path()));
  }
  EXPECT_EQ(store_->entry_count(), 0u);
  EXPECT_EQ(call("sync_status").value()["signedIn"], false);
  // The bounds themselves are allowed.
  ASSERT_TRUE(api_->clear_log());
  // With p at 8 the parameters are accepted, but the derived key differs from the registered one.
  // The log-in is therefore sent and refused by the service, and that refusal is the proof that
  // the bound itself is allowed.
  fault(prelogin_reply(with("p", 8)));
  EXPECT_EQ(call("sync_log_in", {{"email", "ann@example.com"}, {"password", kPassword}}).text,
            "The email or password is incorrect.")
      << "derived with p 8, so the service refuses the key";
  EXPECT_EQ(paths_of(log()), (std::vector<std::string>{"POST /v1/auth/prelogin", "POST /v1/auth/login"}));
}

// One row fails one particular draw: with 0 the first draw fails, with 1 the first works and the
// second fails. The rows depend on the order in which a command draws.
struct RandomFailure {
  int successes;  // random draws that still work before the source fails
  const char* command;
  const char* message;
};

// A failing random source, at each draw of a sign-up and of the flows that make keys: the
// crypto-failure message, nothing sent after the failure, nothing kept.
TEST_F(AccountFlows, AFailingRandomSourceStopsTheFlowThatNeedsIt) {
  const char* kRandom = "Security check failed: could not get secure random bytes";
  // The sign-up draws the vault key, the two identifiers, the salt, the password wrap's nonce
  // and the Recovery Key secret, in this order (then its wrap's nonce, drawn as the first).
  for (int successes = 0; successes < 6; ++successes) {
    // Rounds 0 to 5 fail the first to the sixth draw in turn. The source is repaired right after
    // the command, so that the checks below and the next round are not affected.
    crypto::test_hooks::set_random_failure_after(successes);
    Reply up = call("sync_sign_up", {{"email", "ann@example.com"}, {"password", kPassword}});
    crypto::test_hooks::set_random_failure(false);
    EXPECT_EQ(up.text, kRandom) << "after " << successes << " draws";
    EXPECT_EQ(log().size(), 0u) << "after " << successes << " draws";
    // Nothing may stay pending after a failed draw, or a later verification would go on with
    // incomplete keys.
    EXPECT_EQ(call("sync_status").value()["pendingVerification"], nullptr);
  }
  EXPECT_FALSE(fs::exists(sync_core::sync_account_path()));
  EXPECT_EQ(store_->entry_count(), 0u);
  EXPECT_EQ(g_events.load(), 0);

  signed_up();
  const std::string file = read_file(sync_core::sync_account_path());
  ASSERT_TRUE(api_->clear_log());
  const std::vector<RandomFailure> signed_in = {
      {0, "sync_new_recovery_key", kRandom},   // the secret
      {1, "sync_new_recovery_key", kRandom},   // its wrap's nonce
      {0, "sync_change_password", kRandom},    // the new salt
      {1, "sync_change_password", kRandom},    // the new wrap's nonce
      {0, "sync_export_account", "Couldn't save the file: OS random source unavailable"},
  };
  for (const auto& r : signed_in) {
    json args = std::string_view(r.command) == "sync_new_recovery_key"
                    ? json{{"password", kPassword}}
                : std::string_view(r.command) == "sync_change_password"
                    ? json{{"current", kPassword}, {"newPassword", kNewPassword}, {"signOutOthers", false}}
                    : json::object();
    // The canned reply makes the download succeed, so the failing random source is met only when
    // the file is saved.
    if (std::string_view(r.command) == "sync_export_account")
      fault({{"action", "status"}, {"status", 200}, {"path", "/v1/account/export"}, {"body", "{}"}});
    crypto::test_hooks::set_random_failure_after(r.successes);
    Reply got = call(r.command, args);
    crypto::test_hooks::set_random_failure(false);
    EXPECT_EQ(got.text, r.message) << r.command << " after " << r.successes << " draws";
  }
  // The keys are made before the password check, so only the export's own request went out.
  EXPECT_EQ(paths_of(log()), std::vector<std::string>{"GET /v1/account/export"});
  const fs::path downloads = dir_ / "home" / "Downloads";
  // Either outcome is fine: the folder was never made, or it was made and is empty.
  EXPECT_TRUE(!fs::exists(downloads) || fs::is_empty(downloads)) << "no file, no temporary file";
  EXPECT_EQ(read_file(sync_core::sync_account_path()), file);
  // With the source working again the same command succeeds, so the failed attempts left the
  // session usable.
  EXPECT_TRUE(call("sync_new_recovery_key", {{"password", kPassword}}).ok);
}

// sync_account.json that cannot be written, in ways that hold for root too: the writer's text,
// no credential entry, no new session; an existing file stays as it was.
TEST_F(AccountFlows, AnUnwritableConfigurationKeepsTheSignInOut) {
  const fs::path config_path = sync_core::sync_account_path();
  const fs::path app_folder = config_path.parent_path();
  // Creates only the parent, so that the application folder's own name is free for the file that
  // takes its place.
  fs::create_directories(app_folder.parent_path());

  // The application folder is a file: verification fails and the pending sign-up is gone.
  std::ofstream(app_folder) << "not a folder";
  ASSERT_TRUE(call("sync_sign_up", {{"email", "ann@example.com"}, {"password", kPassword}}).ok);
  g_events = 0;
  Reply verified = call("sync_verify_email", {{"code", *api_->latest_code("ann@example.com", "verify")}});
  EXPECT_FALSE(verified.ok);
  // The system's own error text reaches the reply unchanged.
  EXPECT_EQ(verified.text, "Not a directory");
  json status = call("sync_status").value();
  EXPECT_EQ(status["signedIn"], false);
  // Unlike a failure at the service, this one does not keep the sign-up. The code was accepted by
  // then, so sending it again would not help; the user logs in instead.
  EXPECT_EQ(status["pendingVerification"], nullptr);
  EXPECT_EQ(store_->entry_count(), 0u);
  EXPECT_EQ(g_events.load(), 0);
  EXPECT_EQ(call("sync_verify_email", {{"code", "123456"}}).text, "Create an account first.");
  fs::remove(app_folder);

  // sync_account.json is a folder: the log-in fails the same way.
  fs::create_directories(config_path / "inside");
  // The address was verified at the service before the local write failed, so a log-in gets as far
  // as writing the file.
  Reply in = call("sync_log_in", {{"email", "ann@example.com"}, {"password", kPassword}});
  EXPECT_EQ(in.text, "Is a directory");
  EXPECT_EQ(call("sync_status").value()["signedIn"], false);
  EXPECT_EQ(store_->entry_count(), 0u);
  fs::remove_all(config_path);

  // Signed in, then the temporary file's place is taken by a folder: a second log-in fails and
  // the file and the session of the first stay.
  ASSERT_TRUE(call("sync_log_in", {{"email", "ann@example.com"}, {"password", kPassword}}).ok);
  const std::string file = read_file(config_path);
  auto before = crypto::load_stored_secrets(config().account_id);
  ASSERT_TRUE(before);
  const std::string token = std::string(before->device_token.view());
  // The writer first creates a file of this name. A folder there that is not empty stops it before
  // the real file is touched.
  fs::create_directories(app_folder / "sync_account.json.tmp" / "inside");
  ::setenv("COMPUTERNAME", "Renamed Laptop", 1);
  // The computer was renamed just before, so a configuration written by this log-in would carry
  // another device name and the comparison below would show it.
  Reply again = call("sync_log_in", {{"email", "ann@example.com"}, {"password", kPassword}});
  EXPECT_EQ(again.text, "File exists");
  EXPECT_EQ(read_file(config_path), file);
  auto after = crypto::load_stored_secrets(config().account_id);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->device_token.view(), token) << "the new device token is not stored";
  status = call("sync_status").value();
  EXPECT_EQ(status["signedIn"], true);
  // Asks the service and not just the status: the session must still hold the first token, not the
  // one the failed log-in received.
  EXPECT_TRUE(call("sync_account_info").ok) << "the first sign-in's token still works";
}

// The device name's sources and its clean-up.
TEST(DeviceName, SourcesAndCleanUp) {
  char t[] = "/tmp/tv-hostname-XXXXXX";
  fs::path dir = ::mkdtemp(t);
  std::ofstream(dir / "hostname") << "  file-host\n";
  // An unset variable and an empty one are different cases, hence the optionals. The file flag
  // chooses between the prepared hostname file and a path that does not exist.
  struct Case {
    std::optional<std::string> computername, hostname;
    bool file;
    std::string expected;
  };
  // The buffer starts as zeros and gethostname gets one byte less than its size, so the name is
  // terminated even when it is cut short.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  // The rows show the order of the sources: COMPUTERNAME, HOSTNAME, the file, then the system
  // call. The limit of 60 counts characters, not bytes: 59 letters and two "é" become 59 letters
  // and one "é", which is 61 bytes. Control characters are removed, and a name with nothing left
  // becomes "This device".
  const std::vector<Case> cases = {
      {"Laptop\n", "ignored", true, "Laptop"},
      {"My\tDesk", std::nullopt, true, "MyDesk"},
      {"", "ignored", true, "This device"},  // set but empty: the next source is not tried
      {std::nullopt, " box ", true, "box"},
      {std::nullopt, std::nullopt, true, "file-host"},
      {std::nullopt, std::nullopt, false, sync_app::clean_device_name(host)},
      {std::string(70, 'n'), std::nullopt, true, std::string(60, 'n')},
      {"\x01\x7f", std::nullopt, true, "This device"},
      {std::string(59, 'a') + "\xC3\xA9\xC3\xA9", std::nullopt, true, std::string(59, 'a') + "\xC3\xA9"},
      {"a\xC2\x85" "b", std::nullopt, true, "ab"},  // U+0085 is a control character
  };
  for (const auto& c : cases) {
    if (c.computername) ::setenv("COMPUTERNAME", c.computername->c_str(), 1);
    else ::unsetenv("COMPUTERNAME");
    if (c.hostname) ::setenv("HOSTNAME", c.hostname->c_str(), 1);
    else ::unsetenv("HOSTNAME");
    sync_app::test_hooks::set_hostname_file(c.file ? dir / "hostname" : dir / "missing");
    EXPECT_EQ(sync_app::default_device_name(), c.expected) << c.computername.value_or("(unset)");
  }
  // An empty path takes the test's file out of use again before the folder is deleted.
  sync_app::test_hooks::set_hostname_file({});
  fs::remove_all(dir);
}

// The command table wipes secrets: decoding gives a zeroing buffer, and a wrong type is refused
// before anything runs.
TEST(SecretArguments, DecodeIntoZeroingBuffers) {
  const app::Command* command = app::find_command("sync_log_in");
  ASSERT_TRUE(command);
  auto args = app::decode_args(*command, json{{"email", "a@b.c"}, {"password", "pw"}});
  ASSERT_TRUE(args);
  // Arguments are read by position, so index 1 is the password, the second argument of the
  // command.
  EXPECT_EQ(args->secret(1).view(), "pw");
  auto refused = app::decode_args(*command, json{{"email", "a@b.c"}, {"password", 5}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid args `password` for command `sync_log_in`: invalid type: integer `5`, expected a string");
  // Goes through the whole call path and not just the decoder: a missing argument comes back as an
  // ordinary refused reply, and no service or session is prepared for this test.
  Reply r = call("sync_log_in", {{"email", "a@b.c"}});
  EXPECT_EQ(r.text, "invalid args `password` for command `sync_log_in`: command sync_log_in missing required key password");
}

}  // namespace
