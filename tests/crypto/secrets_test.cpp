/*
 * Checks the JSON text that carries a device token and a 32-byte key, the random hex ids, and the
 * calls that keep that text in a credential store. The JSON tests compare the project's writer and
 * reader with a general JSON library, then feed the reader damaged text. The memory store tests
 * install a MemoryCredentialStore as the global store, keep their own pointer to it so they can
 * switch it off, and set the global back to null at the end because it outlives the test. The last
 * test bypasses the global and calls a Secret Service store whose bus cannot be reached.
 */
#include "crypto/secrets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "base/json.h"
#include "crypto/credential_store.h"
#include "crypto/encoding.h"
#include "crypto/random.h"
#include "test_util.h"

using namespace crypto;
using crypto_test::hex;

namespace {
// Bytes 0xA0 to 0xBF, no two alike, so a swapped or shifted byte shows up in a comparison.
std::vector<std::uint8_t> vmk_bytes() {
  std::vector<std::uint8_t> v(32);
  for (int i = 0; i < 32; ++i) v[i] = static_cast<std::uint8_t>(0xA0 + i);
  return v;
}
// 43 characters without padding: 32 bytes are 256 bits, which fill 42 characters of 6 bits and
// leave 4 bits for the last.
const std::string kVmkText = base64url_encode(vmk_bytes());
}  // namespace

TEST(SecretsJson, CompactTextInKeyOrder) {
  auto text = secrets_to_json("tok-123", vmk_bytes());
  EXPECT_EQ(text.view(), "{\"device_token\":\"tok-123\",\"vmk\":\"" + kVmkText + "\"}");
  auto back = secrets_from_json(text.view());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->device_token.view(), "tok-123");
  EXPECT_EQ(hex(back->vmk.bytes()), hex(vmk_bytes()));
}

TEST(SecretsJson, EscapesSurviveAndAgreeWithAJsonLibrary) {
  // Covers a quote, a backslash, a newline, a control character, and UTF-8 sequences of two and
  // four bytes. The space after \x01 is needed: a hex escape runs on over hex digits and would
  // swallow the letters of "caf".
  std::string token = "a\"b\\c\n\x01 caf\xc3\xa9 \xf0\x9f\x94\x91";
  auto text = secrets_to_json(token, vmk_bytes());
  auto parsed = base::json::parse(text.view());
  EXPECT_EQ(parsed["device_token"].get<std::string>(), token);
  EXPECT_EQ(parsed["vmk"].get<std::string>(), kVmkText);
  // Text written by the JSON library (escaped differently) reads back the same.
  base::json other = {{"vmk", kVmkText}, {"device_token", token}, {"later", {{"x", {1, 2.5e3, true, nullptr}}}}};
  for (bool ascii : {false, true}) {
    auto dumped = other.dump(-1, ' ', ascii);
    auto back = secrets_from_json(dumped);
    ASSERT_TRUE(back) << dumped;
    EXPECT_EQ(back->device_token.view(), token);
  }
  auto pretty = secrets_from_json(other.dump(2));
  ASSERT_TRUE(pretty);
}

TEST(SecretsJson, DamagedEntriesReadAsNothing) {
  auto with_vmk = [](const std::string& vmk) { return "{\"device_token\":\"t\",\"vmk\":\"" + vmk + "\"}"; };
  std::vector<std::uint8_t> v31(31, 1), v33(33, 1);
  // Each text breaks one thing: a missing or mistyped member, a key of 31 or 33 bytes, padding, a
  // character outside the URL-safe alphabet, text cut off or left over, a bad escape, half a
  // surrogate pair, a stray or missing comma, a number with a leading zero, a raw newline in a
  // string.
  const std::string damaged[] = {
      "", "not json", "[]", "{}", "{\"device_token\":\"t\"}", "{\"vmk\":\"" + kVmkText + "\"}",
      with_vmk(base64url_encode(v31)), with_vmk(base64url_encode(v33)), with_vmk(kVmkText + "="),
      with_vmk(kVmkText.substr(0, 42) + "+"), "{\"device_token\":1,\"vmk\":\"" + kVmkText + "\"}",
      "{\"device_token\":\"t\",\"vmk\":null}", with_vmk(kVmkText) + "x", with_vmk(kVmkText).substr(1),
      "{\"device_token\":\"t\\q\",\"vmk\":\"" + kVmkText + "\"}", "{\"device_token\":\"\\ud800\",\"vmk\":\"" + kVmkText + "\"}",
      "{\"device_token\":\"t\",\"vmk\":\"" + kVmkText + "\",}", "{\"device_token\":\"t\"\"vmk\":\"" + kVmkText + "\"}",
      "{\"device_token\":\"t\",\"vmk\":\"" + kVmkText + "\",\"x\":01}", "{\"device_token\":\"t\nx\",\"vmk\":\"" + kVmkText + "\"}",
  };
  for (const auto& text : damaged) EXPECT_FALSE(secrets_from_json(text)) << text;
  // The other side of the limit: blanks around the object, an unknown member in front and an empty
  // token are accepted.
  EXPECT_TRUE(secrets_from_json(" {\"x\":[{}],\"device_token\":\"\",\"vmk\":\"" + kVmkText + "\"} "));
}

TEST(RandomIds, LowerCaseHexOfTheRightLength) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto id = random_id_hex();
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 32u);
    EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos) << *id;
    seen.insert(*id);
  }
  // A repeated id would make the set smaller. With 32 hex digits, 128 bits, a chance repeat is out
  // of the question.
  EXPECT_EQ(seen.size(), 20u);
  // The argument counts bytes and each byte gives two digits, so 8 makes 16.
  EXPECT_EQ(random_hex(8)->size(), 16u);
  EXPECT_EQ(random_hex(4)->size(), 8u);
  EXPECT_NE(*random_hex(8), *random_hex(8));
}

TEST(MemoryStore, SetGetReplaceDeleteAndUnavailable) {
  auto store = std::make_shared<MemoryCredentialStore>();
  set_credential_store(store);
  auto entry = open_credential_entry("0123456789abcdef0123456789abcdef");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->user_name(), "account:0123456789abcdef0123456789abcdef");
  EXPECT_FALSE(entry->get_secret()->has_value());
  ASSERT_TRUE(entry->set_secret("one"));
  ASSERT_TRUE(entry->set_secret("two"));
  EXPECT_EQ((*entry->get_secret())->view(), "two");
  auto other = open_credential_entry("ffff");
  EXPECT_FALSE(other->get_secret()->has_value());
  EXPECT_TRUE(entry->delete_entry());
  EXPECT_TRUE(entry->delete_entry());
  EXPECT_FALSE(entry->get_secret()->has_value());
  // The entry was opened while the store was available, yet its calls now fail: availability
  // counts at each call, not at opening. Deleting, which succeeded with nothing to delete, fails
  // as well.
  store->set_available(false);
  EXPECT_FALSE(entry->set_secret("x"));
  EXPECT_FALSE(entry->get_secret());
  EXPECT_FALSE(entry->delete_entry());
  EXPECT_FALSE(open_credential_entry(""));
  set_credential_store(nullptr);
}

TEST(StoredSecrets, WriteReadDeleteAndDamagedEntries) {
  auto store = std::make_shared<MemoryCredentialStore>();
  set_credential_store(store);
  const std::string a = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", b = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
  EXPECT_FALSE(load_stored_secrets(a));
  ASSERT_TRUE(store_secrets(a, "token-a", vmk_bytes()));
  ASSERT_TRUE(store_secrets(b, "token-b", std::vector<std::uint8_t>(32, 7)));
  auto got = load_stored_secrets(a);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->device_token.view(), "token-a");
  EXPECT_EQ(hex(got->vmk.bytes()), hex(vmk_bytes()));
  EXPECT_EQ(load_stored_secrets(b)->device_token.view(), "token-b");
  EXPECT_TRUE(delete_stored_secrets(a));
  EXPECT_FALSE(load_stored_secrets(a));
  EXPECT_TRUE(load_stored_secrets(b));
  // Damaged entries read as nothing, like a missing one.
  for (const std::string& text : {std::string("not json"), "{\"device_token\":\"t\",\"vmk\":\"" + base64url_encode(std::vector<std::uint8_t>(31, 1)) + "\"}",
                                  "{\"device_token\":\"t\",\"vmk\":\"" + base64url_encode(std::vector<std::uint8_t>(33, 1)) + "\"}",
                                  "{\"device_token\":\"t\",\"vmk\":\"" + kVmkText + "=\"}"}) {
    // Written straight into the store, past store_secrets, which only writes well-formed text. The
    // name must be the one entries use, "account:" and the id; under another name the load would
    // find nothing and the check would pass for the wrong reason.
    ASSERT_TRUE(store->set_secret("account:" + a, text));
    EXPECT_FALSE(load_stored_secrets(a)) << text;
  }
  store->set_available(false);
  // Loading gives nothing for an unavailable store, just as for a missing entry; storing and
  // deleting report a failure.
  EXPECT_FALSE(load_stored_secrets(b));
  EXPECT_FALSE(store_secrets(b, "t", vmk_bytes()));
  EXPECT_FALSE(delete_stored_secrets(b));  // the failure is reported
  set_credential_store(nullptr);
}

// No session bus at all: every call fails with a message, promptly, instead of hanging.
TEST(SecretServiceStore, UnavailableWithoutABus) {
  // Names a socket that does not exist, so connecting fails at once. Both environment changes hold
  // for the rest of the process.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tovalmere-test-bus", 1);
  unsetenv("DISPLAY");
  auto store = make_secret_service_store(std::chrono::seconds(10));
  auto set = store->set_secret("account:nobus", "secret");
  ASSERT_FALSE(set);
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(set.error().rfind("credential store unavailable", 0), 0u) << set.error();
  auto get = store->get_secret("account:nobus");
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().rfind("credential store unavailable", 0), 0u) << get.error();
  EXPECT_FALSE(store->delete_secret("account:nobus"));
}
