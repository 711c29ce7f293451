// Our formats against an independent implementation (interop.py: PyNaCl and hashlib).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "crypto/blob.h"
#include "crypto/encoding.h"
#include "crypto/kdf.h"
#include "crypto/wrap.h"
#include "test_util.h"

using namespace crypto;
using crypto_test::hex;
using crypto_test::unhex;

namespace {

// Owns a fresh directory for one script run and removes it with its contents. mkdtemp writes the
// final name into its argument, so the template is a local array.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char tmpl[] = "/tmp/tv-crypto-interop-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

// Passes input to interop.py through in.json and returns what it leaves in out.json. A failing
// script is recorded but does not stop here; without an output file the result is a null value,
// which the callers' is_object check catches. The directory lives until the output has been
// parsed.
base::json run_script(const char* mode, const base::json& input) {
  TempDir dir;
  auto in = dir.path / "in.json", out = dir.path / "out.json";
  // The temporary stream is destroyed at the end of this statement, so the file is complete before
  // the script starts.
  std::ofstream(in) << input.dump();
  std::string command = std::string(TV_PYTHON) + " " + TV_CRYPTO_TEST_DIR + "/interop.py " + mode + " " +
                        in.string() + " " + out.string();
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream result(out);
  if (!result) return base::json();
  return base::json::parse(result);
}

}  // namespace

TEST(Interop, ScriptOpensWhatWeMake) {
  SecureBuffer vmk(32);
  for (int i = 0; i < 32; ++i) vmk[i] = static_cast<std::uint8_t>(0x40 + 3 * i);
  auto keys = derive_note_keys(vmk.bytes());
  std::string note_id = "lz3k9q2a7f";
  std::string blob_id = blob_id_for_note(keys.id_key.bytes(), note_id);
  std::string payload = R"({"v":1,"note_id":"lz3k9q2a7f","content":"caf\u00e9"})";
  auto blob = *seal_note_blob(keys.content_key.bytes(), blob_id, 6, kBlobKindNote, crypto_test::bytes_of(payload));
  const char* password = "interop passphrase with words";
  auto prot = new_password_protection("someone@example.com", password, "acct-7", "vault-7", 2, vmk.bytes());
  ASSERT_TRUE(prot) << prot.error();
  auto rk = make_recovery_key("acct-7", "vault-7", 2, vmk.bytes());
  ASSERT_TRUE(rk) << rk.error();

  // The blob was sealed from revision 6, so the script is told 7, the revision it must open at. It
  // gets the password and the recovery key as a user would type them, and has to derive the
  // wrapping keys itself.
  base::json input = {{"vmk", hex(vmk.bytes())},      {"blob", hex(blob)},           {"blob_id", blob_id},
                      {"reported_rev", 7},            {"note_ids", {note_id, "x", "caf\xc3\xa9"}},
                      {"password", password},         {"kdf_params", kdf_params_to_json(prot->params)},
                      {"account_id", "acct-7"},       {"vault_id", "vault-7"},       {"key_version", 2},
                      {"pw_wrap", prot->pw_wrap},     {"rk_wrap", rk->rk_wrap},
                      {"recovery_key", std::string(rk->recovery_key.view())}};
  auto found = run_script("open", input);
  ASSERT_TRUE(found.is_object());
  EXPECT_EQ(found["blob_kind"], 1);
  EXPECT_EQ(found["blob_payload"], hex(crypto_test::bytes_of(payload)));
  for (const char* id : {"lz3k9q2a7f", "x", "caf\xc3\xa9"})
    EXPECT_EQ(found["blob_ids"][id], blob_id_for_note(keys.id_key.bytes(), id)) << id;
  // Unwrapping by password here, and by recovery key below, must both end at the same master key.
  EXPECT_EQ(found["pw_wrap_key"], hex(vmk.bytes()));
  EXPECT_EQ(found["auth_key"], std::string(prot->auth_key.view()));
  // Deriving the key again from only the password and the stored parameters must match what was
  // made when the password was set.
  auto auth = auth_key_for_password(password, prot->params);  // as a later sign-in derives it
  ASSERT_TRUE(auth);
  EXPECT_EQ(found["auth_key"], std::string(auth->view()));
  EXPECT_EQ(found["rk_wrap_key"], hex(vmk.bytes()));
  EXPECT_EQ(found["rk_proof"], std::string(rk->rk_proof.view()));
}

TEST(Interop, WeOpenWhatTheScriptMakes) {
  SecureBuffer vmk(32);
  for (int i = 0; i < 32; ++i) vmk[i] = static_cast<std::uint8_t>(200 - i);
  // The key that Argon2 would produce is given directly, so this test covers the steps after it
  // without a slow derivation.
  SecureBuffer password_key(32);
  for (int i = 0; i < 32; ++i) password_key[i] = static_cast<std::uint8_t>(i * 5);
  auto secret = unhex("0fabf4db4fc9e28984e52b5d08b5f9df");
  base::json input = {{"vmk", hex(vmk.bytes())}, {"note_id", "note-from-python"}, {"payload", "text from the script"},
                      {"base_rev", 11},          {"password_key", hex(password_key.bytes())},
                      {"account_id", "py-acct"}, {"vault_id", "py-vault"},      {"key_version", 4},
                      {"rk_secret", hex(secret)}};
  auto made = run_script("make", input);
  ASSERT_TRUE(made.is_object());
  auto keys = derive_note_keys(vmk.bytes());
  std::string blob_id = made["blob_id"];
  EXPECT_EQ(blob_id, blob_id_for_note(keys.id_key.bytes(), "note-from-python"));
  // The script sealed from revision 11, so the blob opens at 12.
  auto opened = open_note_blob(keys.content_key.bytes(), blob_id, 12, unhex(made["blob"]));
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(opened->payload.begin(), opened->payload.end()), "text from the script");
  auto kek = derive_subkey(password_key.bytes(), kLabelPasswordKek);
  auto wrap = base64url_decode(made["pw_wrap"].get<std::string>());
  ASSERT_TRUE(wrap);
  // The wrap is tied to account, vault and key version, so all three must equal what the script
  // was given; another value would make the unwrapping fail.
  auto key = unwrap_key(kek.bytes(), *wrap, *wrap_aad("py-acct", "py-vault", 4));
  ASSERT_TRUE(key);
  EXPECT_TRUE(secure_equal(key->bytes(), vmk.bytes()));
  // The text form is checked both ways: our text for the secret equals the script's, and parsing
  // the script's text gives the secret back.
  EXPECT_EQ(std::string(recovery_key_text(secret).view()), made["recovery_key"]);
  auto parsed = parse_recovery_key(made["recovery_key"].get<std::string>());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(hex(parsed->bytes()), hex(secret));
}
