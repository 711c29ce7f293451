/*
 * Checks how a vault key is wrapped under a password or a recovery key, from the cipher up to the
 * finished text a user types in. It starts with a published cipher vector and the bytes of the
 * associated data, then covers seal and unwrap_key and the error each kind of damage gives. The
 * later tests build a password protection or recovery key, derive the same keys again from its
 * output and open the wrap with them. The recovery key text is tested both ways: spellings the
 * parser accepts and ones it refuses.
 */
#include "crypto/wrap.h"

#include <gtest/gtest.h>

#include "crypto/aead.h"
#include "crypto/encoding.h"
#include "crypto/random.h"
#include "test_util.h"

using namespace crypto;
using crypto_test::hex;
using crypto_test::unhex;

namespace {
const std::string kNotRk =
    "That doesn't look like a Recovery Key. Check for typos: it has letters and numbers in groups, ending with a check group.";

// 32 consecutive values from start, so filled(1) is 1 to 32 and filled(2) differs from it in each
// byte.
SecureBuffer filled(std::uint8_t start) {
  SecureBuffer b(32);
  for (int i = 0; i < 32; ++i) b[i] = static_cast<std::uint8_t>(start + i);
  return b;
}
}  // namespace

// draft-irtf-cfrg-xchacha, appendix A.3.1.
TEST(XChaCha20Poly1305, DraftVector) {
  std::string plaintext =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it.";
  auto aad = unhex("50515253c0c1c2c3c4c5c6c7");
  auto key = unhex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  auto nonce = unhex("404142434445464748494a4b4c4d4e4f5051525354555657");
  // The output is the ciphertext followed by a 16-byte tag; decrypt takes both together and
  // returns 16 bytes fewer.
  std::vector<std::uint8_t> out(plaintext.size() + 16);
  ASSERT_TRUE(aead::encrypt(out.data(), crypto_test::bytes_of(plaintext), aad, nonce.data(), key));
  EXPECT_EQ(hex(out),
            "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96b72e"
            "1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da9768812f615c68b13b52e"
            "c0875924c1c7987947deafd8780acf49");
  std::vector<std::uint8_t> back(plaintext.size());
  ASSERT_TRUE(aead::decrypt(back.data(), out, aad, nonce.data(), key));
  EXPECT_EQ(std::string(back.begin(), back.end()), plaintext);
}

TEST(WrapAad, LayoutAndLimits) {
  // The version has four different bytes, so its order shows: it ends the data as 04030201, lowest
  // byte first.
  auto aad = wrap_aad("acc", "vault-1", 0x01020304);
  ASSERT_TRUE(aad);
  // The label, then each id behind a two-byte length, low byte first ("acc" gives 0300 and
  // 616363), then the version. The lengths keep pairs such as "ab", "c" and "a", "bc" apart.
  EXPECT_EQ(hex(*aad), hex(crypto_test::bytes_of(std::string(kLabelWrapAad))) + "0300" + "616363" + "0700" +
                           hex(crypto_test::bytes_of("vault-1")) + "04030201");
  // 65535 is the largest length two bytes can hold, so one character more has to be refused
  // instead of wrapping round to 0.
  std::string longest(65535, 'x'), too_long(65536, 'x');
  EXPECT_TRUE(wrap_aad(longest, "v", 1));
  EXPECT_EQ(wrap_aad(too_long, "v", 1).error().kind, CryptoErrorKind::Malformed);
  EXPECT_EQ(wrap_aad("a", too_long, 1).error().kind, CryptoErrorKind::Malformed);
}

TEST(KeyWrap, RoundTripAndFreshNonces) {
  SecureBuffer kek = filled(1), vmk = filled(100);
  auto aad = *wrap_aad("0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210", 1);
  auto a = seal(kek.bytes(), vmk.bytes(), aad);
  auto b = seal(kek.bytes(), vmk.bytes(), aad);
  ASSERT_TRUE(a && b);
  // 1 version byte, 24 nonce bytes, 32 bytes of encrypted key and a 16-byte tag. As base64url, 73
  // bytes are 584 bits, which need 98 characters.
  EXPECT_EQ(a->size(), 73u);
  EXPECT_EQ((*a)[0], 0x01);
  EXPECT_EQ(base64url_encode(*a).size(), 98u);
  // Same key, same data, different output: the nonce is fresh for each call.
  EXPECT_NE(*a, *b);
  for (auto* wrap : {&*a, &*b}) {
    auto key = unwrap_key(kek.bytes(), *wrap, aad);
    ASSERT_TRUE(key);
    EXPECT_TRUE(secure_equal(key->bytes(), vmk.bytes()));
  }
}

TEST(KeyWrap, EveryRefusal) {
  SecureBuffer kek = filled(1), vmk = filled(100);
  auto aad = *wrap_aad("account", "vault", 7);
  auto wrap = *seal(kek.bytes(), vmk.bytes(), aad);
  // Compares the whole error, including the version number it may carry. The assertion inside
  // leaves only the lambda, so the cases after a failing one still run.
  auto expect_error = [&](const std::vector<std::uint8_t>& w, const std::vector<std::uint8_t>& a, CryptoError e,
                          const std::string& what) {
    auto r = unwrap_key(kek.bytes(), w, a);
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(r.error(), e) << what;
  };
  // one byte changed in the nonce, the ciphertext and the tag
  for (std::size_t at : {1u, 24u, 25u, 40u, 56u, 57u, 72u}) {
    auto w = wrap;
    w[at] ^= 0x40;
    expect_error(w, aad, {CryptoErrorKind::Decrypt}, "byte " + std::to_string(at));
  }
  expect_error(wrap, *wrap_aad("accounu", "vault", 7), {CryptoErrorKind::Decrypt}, "account id");
  expect_error(wrap, *wrap_aad("account", "vaulu", 7), {CryptoErrorKind::Decrypt}, "vault id");
  expect_error(wrap, *wrap_aad("account", "vault", 8), {CryptoErrorKind::Decrypt}, "key version");
  auto other_kek = filled(2);
  EXPECT_EQ(unwrap_key(other_kek.bytes(), wrap, aad).error().kind, CryptoErrorKind::Decrypt);
  // A wrong length is Malformed, not Decrypt: it is told apart from a wrong key or changed bytes.
  auto shorter = wrap;
  shorter.pop_back();
  expect_error(shorter, aad, {CryptoErrorKind::Malformed}, "72 bytes");
  auto longer = wrap;
  longer.push_back(0);
  expect_error(longer, aad, {CryptoErrorKind::Malformed}, "74 bytes");
  expect_error({}, aad, {CryptoErrorKind::Malformed}, "empty");
  auto v2 = wrap;
  v2[0] = 0x02;
  expect_error(v2, aad, {CryptoErrorKind::UnsupportedVersion, 2}, "version 2");
  EXPECT_EQ(crypto_error_message(unwrap_key(kek.bytes(), v2, aad).error()), "Security check failed: unsupported format version 2");
}

TEST(NewPasswordProtection, UnwrapsWithTheSameDerivation) {
  SecureBuffer vmk = filled(50);
  auto prot = new_password_protection("writer@example.com", "a long enough passphrase", "acc-1", "vault-1", 3, vmk.bytes());
  ASSERT_TRUE(prot) << prot.error();
  EXPECT_EQ(prot->auth_key.size(), 43u);
  EXPECT_EQ(prot->pw_wrap.size(), 98u);
  EXPECT_EQ(prot->params.m_kib, 131072u);
  // Starts again from only the passphrase and the returned parameters. The auth key and the
  // wrapping key are both subkeys of this one key, set apart by their labels.
  auto key = *derive_password_key("a long enough passphrase", prot->params);
  auto auth = derive_subkey(key.bytes(), kLabelAuth);
  EXPECT_EQ(prot->auth_key.view(), base64url_encode_secret(auth.bytes()).view());
  auto kek = derive_subkey(key.bytes(), kLabelPasswordKek);
  auto wrap = *base64url_decode(prot->pw_wrap);
  // Opens only with the ids and version the protection was made with, since they are part of the
  // authenticated data.
  auto opened = unwrap_key(kek.bytes(), wrap, *wrap_aad("acc-1", "vault-1", 3));
  ASSERT_TRUE(opened);
  EXPECT_TRUE(secure_equal(opened->bytes(), vmk.bytes()));
}

TEST(NewPasswordProtection, RefusalsAndFailuresAreUserMessages) {
  SecureBuffer vmk = filled(50);
  auto weak = new_password_protection("writer@example.com", "short", "a", "v", 1, vmk.bytes());
  EXPECT_EQ(weak.error(), "Use at least 10 characters. A passphrase of four or more random words works well.");
  // The switch is global, so it is turned off again right after the four calls, before anything is
  // checked.
  crypto::test_hooks::set_random_failure(true);
  auto no_random = new_password_protection("writer@example.com", "a long enough passphrase", "a", "v", 1, vmk.bytes());
  auto no_rk = make_recovery_key("a", "v", 1, vmk.bytes());
  auto no_id = random_id_hex();
  auto no_hex = random_hex(8);
  crypto::test_hooks::set_random_failure(false);
  EXPECT_EQ(no_random.error(), "Security check failed: could not get secure random bytes");
  EXPECT_EQ(no_rk.error(), "Security check failed: could not get secure random bytes");
  EXPECT_EQ(no_id.error(), "no secure random source");
  EXPECT_EQ(no_hex.error(), "OS random source unavailable");
  // Over the 65535 limit for an id, so the associated data cannot be built; the error comes back
  // as a message for the user.
  std::string too_long(70000, 'a');
  auto bad_aad = make_recovery_key(too_long, "v", 1, vmk.bytes());
  EXPECT_EQ(bad_aad.error(), "Security check failed: malformed encrypted data");
}

TEST(RecoveryKey, MakeTextParseAndUnwrap) {
  SecureBuffer vmk = filled(9);
  auto rk = make_recovery_key("acc", "vault", 2, vmk.bytes());
  ASSERT_TRUE(rk) << rk.error();
  EXPECT_EQ(rk->rk_wrap.size(), 98u);
  EXPECT_EQ(rk->rk_proof.size(), 43u);
  std::string_view text = rk->recovery_key.view();
  // 16 secret bytes and 2 check bytes are 144 bits, or 29 characters of 5 bits. Groups of five
  // need five hyphens, at 5, 11, 17, 23 and 29, which makes 34.
  ASSERT_EQ(text.size(), 34u);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i % 6 == 5) EXPECT_EQ(text[i], '-') << i;
    else EXPECT_TRUE((text[i] >= 'A' && text[i] <= 'Z') || (text[i] >= '2' && text[i] <= '7')) << text;
  }
  auto secret = parse_recovery_key(text);
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->size(), 16u);
  // Writing the parsed secret out again gives the same text, so nothing was lost or normalised on
  // the way.
  EXPECT_EQ(recovery_key_text(secret->bytes()).view(), text);
  EXPECT_EQ(base64url_encode_secret(recovery_key_proof(secret->bytes()).bytes()).view(), rk->rk_proof.view());
  auto opened = unwrap_key(recovery_key_kek(secret->bytes()).bytes(), *base64url_decode(rk->rk_wrap), *wrap_aad("acc", "vault", 2));
  ASSERT_TRUE(opened);
  EXPECT_TRUE(secure_equal(opened->bytes(), vmk.bytes()));
}

TEST(RecoveryKey, TextFormsTheParserAccepts) {
  auto secret_bytes = unhex("00112233445566778899aabbccddeeff");
  std::string text(recovery_key_text(secret_bytes).view());
  std::string bare;
  for (char c : text)
    if (c != '-') bare += c;
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A hyphen in front, a double one after 3 characters, one after 13 and one at the end: the
  // parser must not depend on where hyphens stand.
  std::string spaced, nbsp, odd_hyphens = "-" + bare.substr(0, 3) + "--" + bare.substr(3, 10) + "-" + bare.substr(13) + "-";
  for (std::size_t i = 0; i < bare.size(); i += 5) {
    spaced += (i ? " \n" : "") + bare.substr(i, 5);
    nbsp += (i ? "\xc2\xa0" : "") + bare.substr(i, 5);
  }
  // Beyond tabs and line ends, the last form has a U+3000 space in front and a U+202F space
  // behind, which can come along when text is pasted.
  const std::string forms[] = {text, bare, lower, spaced, nbsp, odd_hyphens, "\t" + text + "\r\n",
                               "\xe3\x80\x80" + text + "\xe2\x80\xaf"};
  for (const auto& form : forms) {
    auto parsed = parse_recovery_key(form);
    ASSERT_TRUE(parsed) << form;
    EXPECT_EQ(hex(parsed->bytes()), hex(secret_bytes)) << form;
  }
}

TEST(RecoveryKey, TextFormsTheParserRefuses) {
  auto secret_bytes = unhex("00112233445566778899aabbccddeeff");
  std::string text(recovery_key_text(secret_bytes).view());
  auto with = [&](std::size_t at, char c) { std::string t = text; t[at] = c; return t; };
  // The last character carries 4 bits and one unused bit, which is zero in a valid text.
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  // 144 bits fill 28 characters and put 4 bits in the last, so its value is even. The next letter
  // of the alphabet sets only the unused bit: the same 18 bytes in a second spelling, which the
  // parser must refuse. An even value is at most 30, so last + 1 stays inside the alphabet.
  std::size_t last = kAlphabet.find(text.back());
  ASSERT_EQ(last % 2, 0u);
  std::string unused_bit = with(text.size() - 1, kAlphabet[last + 1]);
  const std::string refused[] = {
      with(0, text[0] == 'A' ? 'B' : 'A'),  // one character changed: the check catches it
      text.substr(6),                       // a group missing
      with(2, '0'), with(2, '1'), with(2, '8'), with(2, '9'),
      "", "-----", unused_bit, text + "=", text + "A", text.substr(0, text.size() - 1),
      with(3, '\xc3') + "\xa9",             // a non-ASCII letter
  };
  for (const auto& form : refused) {
    auto parsed = parse_recovery_key(form);
    ASSERT_FALSE(parsed) << form;
    EXPECT_EQ(parsed.error(), kNotRk) << form;
  }
}

TEST(RecoveryKey, TextCarriesSecretThenCheckBytes) {
  auto secret = unhex("ffeeddccbbaa99887766554433221100");
  auto check = recovery_key_check(secret);
  auto text = recovery_key_text(secret);
  std::string bare;
  for (char c : text.view())
    if (c != '-') bare += c;
  // Decoded without the recovery key parser, so the layout is checked on the raw bytes: 0 to 15
  // are the secret, 16 and 17 the check.
  auto raw = base32_decode(bare);
  ASSERT_TRUE(raw);
  ASSERT_EQ(raw->size(), 18u);
  EXPECT_EQ(hex(std::span(*raw).first(16)), hex(secret));
  EXPECT_EQ((*raw)[16], check[0]);
  EXPECT_EQ((*raw)[17], check[1]);
}
