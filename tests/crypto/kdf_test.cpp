/*
 * Follows a typed password to the keys made from it: the strength rules, the parameters and their
 * JSON form, the Argon2id derivation, and the HKDF step that gives each label its own sub-key.
 * Results are compared with the argon2 command, libsodium, RFC 5869 and Python, so a change that
 * merely agrees with itself still fails. Reading parameters and accepting them are separate steps:
 * the JSON reader checks form, and derive_password_key refuses values out of range. Most
 * derivations here use t 2 and 32768 KiB, the lowest accepted cost, which keeps them quick.
 */
#include "crypto/kdf.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <set>

#include "crypto/encoding.h"
#include "crypto/unicode_text.h"
#include "test_util.h"

using namespace crypto;
using crypto_test::hex;
using crypto_test::unhex;

namespace {
// These are compared whole, so a reworded sentence in the rules must be changed here too.
const std::string kShort = "Use at least 10 characters. A passphrase of four or more random words works well.";
const std::string kEasy = "That password is too easy to guess. Try a longer passphrase of unrelated words.";
const std::string kEmail = "Your password shouldn't contain your email name.";

// Version and algorithm keep their defaults. The salt must be no longer than the 16-byte array,
// because std::copy does not check the target's size.
KdfParams params_with(std::uint32_t t, std::uint32_t m, std::uint32_t p, const std::vector<std::uint8_t>& salt) {
  KdfParams params;
  params.t = t;
  params.m_kib = m;
  params.p = p;
  std::copy(salt.begin(), salt.end(), params.salt.begin());
  return params;
}
}  // namespace

TEST(PasswordRules, EachRuleWithItsSentence) {
  // The rules run in a fixed order: length, then too few distinct characters or a weak entry, then
  // the email name. That is why "qwertyuio" gets the length sentence. Distinct characters are
  // counted as typed, but the weak list and the email name are compared in lower case. A weak
  // entry must match the whole password, so "password1234" passes, while the email name counts
  // anywhere inside it.
  struct Case { const char* email; const char* password; std::string expected; } cases[] = {
      {"a@b.c", "password1", kShort},                     // 9 characters, on no list
      {"a@b.c", "qwertyuio", kShort},                     // 9 characters of a weak entry: rule 1 first
      {"a@b.c", "ababababab", kEasy},                     // two letters repeated
      {"a@b.c", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", kEasy},  // ten é: 10 characters
      {"a@b.c", "aAbBcCaAbB", ""},                        // case counts: 6 distinct
      {"a@b.c", "PASSWORD123", kEasy},                    // weak entry typed in capitals
      {"a@b.c", "Qwertyuiop", kEasy},
      {"a@b.c", "password1234", ""},                      // not byte-equal to an entry
      {"bob@example.com", "my bob is great", ""},         // a 3-letter local part never counts
      {"alice@example.com", "correct ALiCe horse battery", kEmail},
      {"Alice@Example.com", "xx-alice-xx-9", kEmail},     // the local part is lower-cased too
      {"alicesmith", "an alicesmith passphrase", kEmail},  // no "@": the whole text
      {"a@b.c", "four random words here", ""},
  };
  for (auto& c : cases) {
    auto result = check_password_strength(c.email, c.password);
    // An empty expected text means the password must be accepted.
    if (c.expected.empty()) EXPECT_TRUE(result) << c.password << ": " << result.error();
    else {
      ASSERT_FALSE(result) << c.password;
      EXPECT_EQ(result.error(), c.expected) << c.password;
    }
  }
}

TEST(PasswordRules, WeakListEntriesPassTheEarlierRulesAndAreRefused) {
  std::set<std::string_view> seen;
  for (std::string_view entry : kWeakPasswords) {
    EXPECT_TRUE(seen.insert(entry).second) << entry;
    // An entry under 10 characters or with at most 4 distinct ones would already be refused by an
    // earlier rule, and would be dead weight in the list.
    EXPECT_GE(entry.size(), 10u) << entry;
    EXPECT_GT(std::set<char>(entry.begin(), entry.end()).size(), 4u) << entry;
    // Passwords are lower-cased before the comparison, so an entry with a capital letter could not
    // match.
    for (char c : entry) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << entry;
    auto result = check_password_strength("someone@example.com", entry);
    ASSERT_FALSE(result) << entry;
    EXPECT_EQ(result.error(), kEasy);
  }
  // Adding or removing a weak password means changing this count as well.
  EXPECT_EQ(seen.size(), 12u);
}

TEST(PasswordRules, LowerCasingIsFullAndIgnoresTheProcessLocale) {
  // Root-locale lower-casing: "I" stays "i" (a Turkish locale would give dotless ı),
  // and U+0130 lower-cases fully to "i" plus a combining dot.
  auto lower = unicode::lower_case("I\xc4\xb0\xc3\x89");
  ASSERT_TRUE(lower);
  // Three characters go in and four come out: "i", then "i" with the combining dot cc 87, then é
  // as c3 a9. Lower-casing can therefore make text longer.
  EXPECT_EQ(lower->view(), "ii\xcc\x87\xc3\xa9");
  // This contains an "I", so a locale that gave the dotless letter would miss the list entry and
  // let the password through.
  EXPECT_FALSE(check_password_strength("a@b.c", "LETMEIN123"));
}

TEST(KdfParams, AcceptedRange) {
  struct Case { const char* what; KdfParams params; bool accepted; };
  // Starts from the defaults and changes one field, so a refused row can only be due to that
  // field.
  auto with = [](auto change) { KdfParams p; change(p); return p; };
  // The rows sit on both sides of each limit: 32768 to 1048576 KiB, up to 10 passes, 1 to 8 lanes.
  // Version must be 1, and the algorithm name is matched exactly, capitals included.
  Case cases[] = {
      {"defaults", KdfParams{}, true},
      {"m_kib 32767", with([](KdfParams& p) { p.m_kib = 32767; }), false},
      {"m_kib 32768", with([](KdfParams& p) { p.m_kib = 32768; }), true},
      {"m_kib 1048576", with([](KdfParams& p) { p.m_kib = 1048576; }), true},
      {"m_kib 1048577", with([](KdfParams& p) { p.m_kib = 1048577; }), false},
      {"t 1", with([](KdfParams& p) { p.t = 1; }), false},
      {"t 10", with([](KdfParams& p) { p.t = 10; }), true},
      {"t 11", with([](KdfParams& p) { p.t = 11; }), false},
      {"p 0", with([](KdfParams& p) { p.p = 0; }), false},
      {"p 8", with([](KdfParams& p) { p.p = 8; }), true},
      {"p 9", with([](KdfParams& p) { p.p = 9; }), false},
      {"version 2", with([](KdfParams& p) { p.version = 2; }), false},
      {"version 0", with([](KdfParams& p) { p.version = 0; }), false},
      {"Argon2id", with([](KdfParams& p) { p.alg = "Argon2id"; }), false},
      {"argon2i", with([](KdfParams& p) { p.alg = "argon2i"; }), false},
  };
  for (auto& c : cases) {
    EXPECT_EQ(kdf_params_acceptable(c.params), c.accepted) << c.what;
    if (!c.accepted) {
      // The derivation must refuse on its own, so that a caller who skips the range check still
      // gets no key from weak parameters.
      auto key = derive_password_key("some long passphrase", c.params);
      ASSERT_FALSE(key) << c.what;
      EXPECT_EQ(key.error().kind, CryptoErrorKind::WeakParams);
      EXPECT_EQ(crypto_error_message(key.error()),
                "The sync server asked for weaker password protection than this app allows, so sign-in was stopped.");
    }
  }
}

TEST(KdfParams, FreshSetAndJsonRoundTrip) {
  auto a = default_kdf_params();
  auto b = default_kdf_params();
  ASSERT_TRUE(a && b);
  // Two sets made in a row must differ in their salt, or equal passwords would give equal keys.
  EXPECT_NE(a->salt, b->salt);
  EXPECT_EQ(a->version, 1u);
  EXPECT_EQ(a->alg, "argon2id");
  // 131072 KiB is 128 MiB.
  EXPECT_EQ(a->m_kib, 131072u);
  EXPECT_EQ(a->t, 3u);
  EXPECT_EQ(a->p, 1u);
  auto json = kdf_params_to_json(*a);
  EXPECT_EQ(json.size(), 6u);
  // Sixteen salt bytes take 22 characters without padding.
  EXPECT_EQ(json["salt"].get<std::string>().size(), 22u);
  // The first 27 characters show that the members keep the order they were added in, version and
  // then alg, and are not sorted by name.
  EXPECT_EQ(base::dump_json(json).substr(0, 27), "{\"version\":1,\"alg\":\"argon2i");
  // Goes through text and back, so number types and the salt's encoding are covered too.
  auto back = kdf_params_from_json(base::json::parse(base::dump_json(json)));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, *a);
}

TEST(KdfParams, JsonReaderRefusals) {
  // The unknown "extra" member must be ignored and not refused.
  const char* good = R"({"version":1,"alg":"argon2id","salt":"AAECAwQFBgcICQoLDA0ODw","m_kib":65536,"t":3,"p":2,"extra":[1]})";
  auto ok = kdf_params_from_json(base::json::parse(good));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->m_kib, 65536u);
  EXPECT_EQ(ok->salt[15], 15);
  // The salt fails in two ways: padding or "+" is not base64url, while 20 and 23 characters decode
  // well but give 15 and 17 bytes. 4294967296 is one more than 32 bits hold, so it must be refused
  // and not wrap to 0. Negative, fractional and quoted numbers get the same kind of message.
  struct Case { const char* text; const char* error; } cases[] = {
      {R"({"version":1,"alg":"argon2id","salt":"AAECAwQFBgcICQoLDA0ODw==","m_kib":65536,"t":3,"p":2})", "kdf_params salt is not unpadded base64url"},
      {R"({"version":1,"alg":"argon2id","salt":"AAECAwQFBgcICQoLDA0O","m_kib":65536,"t":3,"p":2})", "salt must be 16 bytes"},
      {R"({"version":1,"alg":"argon2id","salt":"AAECAwQFBgcICQoLDA0ODxA","m_kib":65536,"t":3,"p":2})", "salt must be 16 bytes"},
      {R"({"version":1,"alg":"argon2id","salt":"AAECAwQFBgcICQoLDA0OD+","m_kib":65536,"t":3,"p":2})", "kdf_params salt is not unpadded base64url"},
      {R"({"version":1,"alg":"argon2id","salt":"AAECAwQFBgcICQoLDA0ODw","t":3,"p":2})", "kdf_params has no m_kib"},
      {R"({"version":1,"salt":"AAECAwQFBgcICQoLDA0ODw","m_kib":65536,"t":3,"p":2})", "kdf_params has no alg"},
      {R"({"version":-1,"alg":"argon2id","salt":"AAECAwQFBgcICQoLDA0ODw","m_kib":65536,"t":3,"p":2})", "kdf_params version must be an unsigned 32-bit integer"},
      {R"({"version":1,"alg":"argon2id","salt":"AAECAwQFBgcICQoLDA0ODw","m_kib":4294967296,"t":3,"p":2})", "kdf_params m_kib must be an unsigned 32-bit integer"},
      {R"({"version":1,"alg":"argon2id","salt":"AAECAwQFBgcICQoLDA0ODw","m_kib":65536,"t":3.5,"p":2})", "kdf_params t must be an unsigned 32-bit integer"},
      {R"({"version":1,"alg":"argon2id","salt":"AAECAwQFBgcICQoLDA0ODw","m_kib":65536,"t":3,"p":"2"})", "kdf_params p must be an unsigned 32-bit integer"},
      {R"([1,2])", "kdf_params must be an object"},
  };
  for (auto& c : cases) {
    auto r = kdf_params_from_json(base::json::parse(c.text));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  // Out-of-range but well-formed values are read; the derivation refuses them.
  auto weak = kdf_params_from_json(base::json::parse(
      R"({"version":1,"alg":"argon2id","salt":"AAECAwQFBgcICQoLDA0ODw","m_kib":4294967295,"t":0,"p":2})"));
  // 4294967295 still fits in 32 bits and 0 passes is a valid number, so the reader has nothing to
  // object to.
  ASSERT_TRUE(weak);
  EXPECT_FALSE(kdf_params_acceptable(*weak));
}

// Keys computed by the Debian argon2 command (fixtures/argon2id.txt, see gen_vectors.sh).
TEST(PasswordKey, MatchesTheArgon2Command) {
  // typed form -> the fixture whose (NFKC) password the command received
  struct Case { std::string typed; const char* fixture; } cases[] = {
      {"correct horse battery staple", "ascii-p1"},
      {"correct horse battery staple", "ascii-p4"},
      {"Tr0ub4dor&3-extended", "ascii-p8"},
      {"\xc3\x85ngstr\xc3\xb6m p\xc3\xa4ssw\xc3\xb6rd \xc3\xbcn\xc3\xaf" "code", "accented"},  // precomposed
      {"A\xcc\x8angstro\xcc\x88m pa\xcc\x88sswo\xcc\x88rd u\xcc\x88ni\xcc\x88" "code", "accented"},  // combining marks
      {"\xef\xac\x81ne \xef\xac\x81sh o\xef\xac\x83" "ce", "ligature"},  // U+FB01 and U+FB03 ligatures
      {"the default parameters", "defaults"},
  };
  auto rows = crypto_test::fixture_lines("argon2id.txt");
  // Six rows serve seven cases, because both spellings of the accented password share one row.
  ASSERT_EQ(rows.size(), 6u);
  for (auto& c : cases) {
    // Rows are found by name in column 0. After it come the normalised password in hex, the salt,
    // t, m_kib, p and the expected key.
    auto row = std::find_if(rows.begin(), rows.end(), [&](auto& r) { return r[0] == c.fixture; });
    ASSERT_NE(row, rows.end()) << c.fixture;
    auto& r = *row;
    KdfParams params = params_with(std::stoul(r[3]), std::stoul(r[4]), std::stoul(r[5]), unhex(r[2]));
    // Both accented spellings must reach the same key, or a password typed on another system could
    // fail. The ligatures need the compatibility form: U+FB01 must become "fi", which plain
    // composition would leave alone.
    auto key = derive_password_key(c.typed, params);
    ASSERT_TRUE(key) << c.fixture;
    EXPECT_EQ(hex(key->bytes()), r[6]) << c.fixture << " typed as " << hex(crypto_test::bytes_of(c.typed));
    // Checked apart from the key, so a failure shows whether the normalisation or the derivation
    // is wrong.
    auto nfkc = unicode::nfkc(c.typed);
    ASSERT_TRUE(nfkc);
    EXPECT_EQ(hex(nfkc->bytes()), r[1]) << c.fixture;
  }
}

TEST(PasswordKey, MatchesLibsodiumAtParallelismOne) {
  // sodium_init returns 1 when the library was already set up, so only a negative value is a
  // failure.
  ASSERT_GE(sodium_init(), 0);
  // None of these changes under NFKC, so libsodium can be given the raw bytes. The empty one shows
  // that the derivation does not apply the strength rules.
  const std::string passwords[] = {"a quite long passphrase", "", "\xe2\x82\xac uro sign password"};
  for (const auto& password : passwords) {
    KdfParams params = params_with(2, 32768, 1, unhex("000102030405060708090a0b0c0d0e0f"));
    auto ours = derive_password_key(password, params);
    ASSERT_TRUE(ours);
    std::uint8_t theirs[32];
    // crypto_pwhash has no lane setting and always uses one, so p must be 1 here. It takes memory
    // in bytes: 32768 KiB becomes 33,554,432.
    ASSERT_EQ(crypto_pwhash(theirs, 32, password.data(), password.size(), params.salt.data(), params.t,
                            std::size_t{params.m_kib} * 1024, crypto_pwhash_ALG_ARGON2ID13), 0);
    EXPECT_EQ(hex(ours->bytes()), hex(theirs)) << password;
  }
}

TEST(PasswordKey, InvalidUtf8IsRefused) {
  KdfParams params = params_with(2, 32768, 1, unhex("000102030405060708090a0b0c0d0e0f"));
  // A byte that UTF-8 does not use, a lead byte with nothing after it, and an encoded surrogate.
  // The last literal is split because "def" would otherwise be read as more hex digits of \x80.
  for (const char* bad : {"pass\xffword-long", "\xc3", "abc\xed\xa0\x80" "def"}) {
    auto key = derive_password_key(bad, params);
    ASSERT_FALSE(key);
    // Bad text has no error kind of its own and is reported like unacceptable parameters.
    EXPECT_EQ(key.error().kind, CryptoErrorKind::WeakParams);
  }
}

TEST(PasswordKey, SameInputsSameKeyDifferentSaltDifferentKey) {
  KdfParams params = params_with(2, 32768, 2, unhex("00112233445566778899aabbccddeeff"));
  auto a = derive_password_key("repeatable passphrase", params);
  auto b = derive_password_key("repeatable passphrase", params);
  // One flipped bit in the salt must be enough to change the key. The first two keys are made
  // before it, with two lanes, so they also show that parallel work gives a repeatable result.
  params.salt[0] ^= 1;
  auto c = derive_password_key("repeatable passphrase", params);
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(secure_equal(a->bytes(), b->bytes()));
  EXPECT_FALSE(secure_equal(a->bytes(), c->bytes()));
}

// RFC 5869 appendix A, test cases 1 to 3 (SHA-256).
TEST(Hkdf, Rfc5869Vectors) {
  // SHA-256 yields 32 bytes a round, so 42 bytes need two rounds and 82 need three, with the last
  // one cut short. The third case has neither salt nor info.
  struct Case { const char* ikm; const char* salt; const char* info; std::size_t length; const char* okm; } cases[] = {
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9", 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f",
       "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
       "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
       82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "", 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (auto& c : cases) {
    // The function takes the salt before the key material, while the table lists the key material
    // first.
    auto okm = hkdf_sha256(unhex(c.salt), unhex(c.ikm), unhex(c.info), c.length);
    EXPECT_EQ(hex(okm.bytes()), c.okm);
  }
}

// Each label's sub-key against Python's hmac/hashlib (fixtures/hkdf_labels.txt).
TEST(Hkdf, EachLabelMatchesPython) {
  const std::string_view ours[] = {kLabelPasswordKek, kLabelAuth, kLabelRecoveryKek,
                                   kLabelRecoveryProof, kLabelContentKey, kLabelIdKey};
  auto rows = crypto_test::fixture_lines("hkdf_labels.txt");
  std::set<std::string> covered;
  for (auto& r : rows) {
    // Each row holds the label, the parent key and the expected sub-key, the last two in hex.
    auto key = derive_subkey(unhex(r[1]), r[0]);
    EXPECT_EQ(hex(key.bytes()), r[2]) << r[0];
    covered.insert(r[0]);
  }
  // The loop above checks only labels that have a row, so this catches one of ours that the
  // fixture file lacks.
  for (auto label : ours) EXPECT_TRUE(covered.count(std::string(label))) << "no fixture for " << label;
  // The label matters: two labels give two keys from the same parent.
  auto parent = unhex(rows[0][1]);
  EXPECT_FALSE(secure_equal(derive_subkey(parent, kLabelAuth).bytes(), derive_subkey(parent, kLabelPasswordKek).bytes()));
}

TEST(CryptoErrors, TextsAndUserMessages) {
  // Weak parameters get a sentence of their own, and the other kinds share one prefix before their
  // technical text. The number in the error appears only for an unsupported version, tried up to
  // 255, the largest value the version byte can hold.
  struct Case { CryptoError error; const char* message; } cases[] = {
      {{CryptoErrorKind::WeakParams}, "The sync server asked for weaker password protection than this app allows, so sign-in was stopped."},
      {{CryptoErrorKind::Random}, "Security check failed: could not get secure random bytes"},
      {{CryptoErrorKind::Decrypt}, "Security check failed: decryption failed (wrong key or data was altered)"},
      {{CryptoErrorKind::Malformed}, "Security check failed: malformed encrypted data"},
      {{CryptoErrorKind::UnsupportedVersion, 2}, "Security check failed: unsupported format version 2"},
      {{CryptoErrorKind::UnsupportedVersion, 255}, "Security check failed: unsupported format version 255"},
      {{CryptoErrorKind::TooLarge}, "Security check failed: data is too large"},
  };
  for (auto& c : cases) EXPECT_EQ(crypto_error_message(c.error), c.message);
  // The technical text for this kind differs from the sentence shown to the user, so it is checked
  // directly.
  EXPECT_EQ(crypto_error_text({CryptoErrorKind::WeakParams}), "invalid or too-weak key derivation parameters");
}
