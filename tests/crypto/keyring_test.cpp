// The credential store against a real Secret Service (gnome-keyring in a private session bus).
// run_keyring_tests.sh sets the session up; without it every test here is skipped.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "crypto/credential_store.h"
#include "crypto/secrets.h"

using namespace crypto;

namespace {

// An unset variable reads as an empty string, so callers can build a std::string from the result;
// building one from a null pointer would be undefined.
const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The variable holds whole milliseconds; unset means 30000, half a minute. std::atol gives 0 for
// text that does not start with a number.
std::chrono::milliseconds timeout() {
  const char* ms = std::getenv("TV_KEYRING_TIMEOUT_MS");
  return std::chrono::milliseconds(ms ? std::atol(ms) : 30000);
}

class Keyring : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so the store below is not created and gtest leaves out the
    // test body. TearDown still runs, which is harmless as it only resets the global store.
    if (std::string(env("TV_KEYRING_SESSION")) != "unlocked") GTEST_SKIP() << "needs run_keyring_tests.sh";
    set_credential_store(make_secret_service_store(timeout()));
  }
  void TearDown() override { set_credential_store(nullptr); }
};

// Unlike Keyring, this fixture installs no global store; its test builds one and calls it
// directly, so there is nothing to reset afterwards.
class KeyringLocked : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(env("TV_KEYRING_SESSION")) != "locked") GTEST_SKIP() << "needs run_keyring_tests.sh";
  }
};

}  // namespace

TEST_F(Keyring, StoreReadReplaceDelete) {
  auto entry = open_credential_entry("roundtrip0000000000000000000000a");
  ASSERT_TRUE(entry);
  // The result has two layers: the outer one says whether the store could be asked, the inner one
  // whether an entry exists. A missing entry is a success holding nothing.
  auto none = entry->get_secret();
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->has_value());
  std::uint8_t vmk[32] = {1, 2, 3};
  SecureBuffer first = secrets_to_json("token-one", vmk);
  ASSERT_TRUE(entry->set_secret(first.view()));
  auto got = entry->get_secret();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->view(), first.view());
  auto decoded = secrets_from_json((*got)->view());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->device_token.view(), "token-one");
  ASSERT_TRUE(entry->set_secret("replaced secret"));
  EXPECT_EQ((*entry->get_secret())->view(), "replaced secret");
  ASSERT_TRUE(entry->delete_entry());
  EXPECT_FALSE(entry->get_secret()->has_value());
  EXPECT_TRUE(entry->delete_entry());  // nothing left to delete is fine
}

TEST_F(Keyring, AccountsHaveTheirOwnEntries) {
  auto a = open_credential_entry("accounta0000000000000000000000aa");
  auto b = open_credential_entry("accountb0000000000000000000000bb");
  ASSERT_TRUE(a->set_secret("secret a"));
  ASSERT_TRUE(b->set_secret("secret b"));
  EXPECT_EQ((*a->get_secret())->view(), "secret a");
  EXPECT_EQ((*b->get_secret())->view(), "secret b");
  ASSERT_TRUE(a->delete_entry());
  EXPECT_EQ((*b->get_secret())->view(), "secret b");
  ASSERT_TRUE(b->delete_entry());
}

TEST_F(Keyring, CallsFromSeveralThreads) {
  std::vector<std::thread> threads;
  // One int per thread, since different elements of a vector<int> may be written at the same time.
  // A vector<bool> packs its flags into shared words, and the writes would race.
  std::vector<int> ok(6, 0);
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([i, &ok] {
      auto entry = open_credential_entry("thread" + std::to_string(i));
      std::string secret = "secret of thread " + std::to_string(i);
      bool good = entry && entry->set_secret(secret);
      auto got = entry->get_secret();
      // The && chain stops at the first failure, so the entry is deleted only after the value read
      // back has matched.
      good = good && got && *got && (*got)->view() == secret && entry->delete_entry();
      ok[i] = good;
    });
  // The threads write into ok through a reference, so they have to be joined before the results
  // are read.
  for (auto& t : threads) t.join();
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(ok[i]) << "thread " << i;
}

// Written by secret-tool before this test runs.
TEST_F(Keyring, ReadsAnEntryWrittenByAnotherProgram) {
  auto entry = open_credential_entry("fromtool");
  auto got = entry->get_secret();
  ASSERT_TRUE(got) << got.error();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->view(), "written by secret-tool");
}

// Left in place for the script's secret-tool lookup.
TEST_F(Keyring, LeavesAnEntryForAnotherProgram) {
  auto entry = open_credential_entry(env("TV_KEYRING_ACCOUNT"));
  ASSERT_TRUE(entry);
  ASSERT_TRUE(entry->set_secret(env("TV_KEYRING_SECRET")));
}

// A keyring that is locked, with no one to answer its prompt: calls end, with a failure.
TEST_F(KeyringLocked, FailsInsteadOfHanging) {
  auto store = make_secret_service_store(timeout());
  auto set = store->set_secret("account:locked", "secret");
  ASSERT_FALSE(set);
  EXPECT_FALSE(set.error().empty());
  auto get = store->get_secret("account:locked");
  // The write above has to fail, but a read may either fail or report that no entry is there.
  EXPECT_TRUE(!get || !get->has_value());
}

// A service that owns the Secret Service name but never answers: the call is cancelled at the
// timeout and reported, so a stuck keyring cannot hang the program.
TEST(KeyringStalled, GivesUpAtTheTimeout) {
  if (std::string(env("TV_KEYRING_SESSION")) != "stalled") GTEST_SKIP() << "needs run_keyring_tests.sh";
  GError* error = nullptr;
  // A private connection with its own bus name plays the service from inside this process, apart
  // from the connection the store uses.
  GDBusConnection* silent = g_dbus_connection_new_for_address_sync(
      env("DBUS_SESSION_BUS_ADDRESS"),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  ASSERT_TRUE(silent) << (error ? error->message : "");
  // The filter goes in before the name is requested, so no call to the service can slip past it.
  // It drops only incoming method calls: replies must pass, or the RequestName call below would
  // never see its own answer.
  g_dbus_connection_add_filter(
      silent,
      [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
        if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
          // The filter owns the message it is handed, so one that is not passed on must be
          // released here.
          g_object_unref(message);
          return nullptr;  // swallowed: no reply will ever come
        }
        return message;
      },
      nullptr, nullptr);
  // The call takes over the floating parameter variant, while the reply belongs to the caller and
  // is released below.
  GVariant* owned = g_dbus_connection_call_sync(silent, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.secrets", 4u), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  ASSERT_TRUE(owned) << (error ? error->message : "");
  g_variant_unref(owned);

  // One second instead of timeout(), because both calls below are expected to wait it out in full:
  // about two seconds in all, against a minute with the default.
  auto store = make_secret_service_store(std::chrono::milliseconds(1000));
  auto set = store->set_secret("account:stalled", "secret");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "credential store did not answer in time");
  auto get = store->get_secret("account:stalled");
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error(), "credential store did not answer in time");
  g_object_unref(silent);
}
