/*
 * Seals note payloads under 32-byte keys, opens them again, and then opens them with one input or
 * byte changed to see which error comes back. Sealing takes the revision an edit starts from and
 * opening takes the one it produces, so a blob sealed at 4 opens at 5 and is refused at 4 or 6.
 * The header, the blob id and the revision are bound into the encryption as additional data, whose
 * exact bytes are fixed here as well. The remaining tests cover blob ids derived from note names
 * and the hex content hash.
 */
#include "crypto/blob.h"

#include <gtest/gtest.h>

#include <set>

#include "crypto/kdf.h"
#include "test_util.h"

using namespace crypto;
using crypto_test::bytes_of;
using crypto_test::hex;

namespace {
// Neighbouring starts give keys that differ at each position: start 1 gives bytes 7 to 38, start 2
// gives 14 to 45.
SecureBuffer key_from(std::uint8_t start) {
  SecureBuffer b(32);
  for (int i = 0; i < 32; ++i) b[i] = static_cast<std::uint8_t>(start * 7 + i);
  return b;
}
const std::string kBlobId = "AAECAwQFBgcICQoLDA0ODw";
}  // namespace

TEST(SealedBlob, RoundTripAndLayout) {
  auto key = key_from(1);
  std::string payload = R"({"v":1,"note_id":"n1","content":"hello"})";
  auto blob = seal_note_blob(key.bytes(), kBlobId, 4, kBlobKindNote, bytes_of(payload));
  ASSERT_TRUE(blob);
  // The fixed cost is 46 bytes: 4 of magic, 1 of version, 1 of kind, 24 of nonce and 16 of tag.
  EXPECT_EQ(blob->size(), 46 + payload.size());
  EXPECT_EQ(std::string(blob->begin(), blob->begin() + 4), "TVS1");
  EXPECT_EQ((*blob)[4], 1);
  EXPECT_EQ((*blob)[5], 1);
  auto opened = open_note_blob(key.bytes(), kBlobId, 5, *blob);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->kind, 1);
  EXPECT_EQ(std::string(opened->payload.begin(), opened->payload.end()), payload);
  // The same inputs sealed twice must differ in bytes 6 to 29, the nonce; reusing one under the
  // same key would break the encryption.
  auto again = seal_note_blob(key.bytes(), kBlobId, 4, kBlobKindNote, bytes_of(payload));
  EXPECT_NE(std::vector(blob->begin() + 6, blob->begin() + 30), std::vector(again->begin() + 6, again->begin() + 30));
}

TEST(SealedBlob, EmptyPayload) {
  auto key = key_from(2);
  auto blob = seal_note_blob(key.bytes(), kBlobId, 0, kBlobKindNote, {});
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->size(), 46u);
  auto opened = open_note_blob(key.bytes(), kBlobId, 1, *blob);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->payload.empty());
}

TEST(SealedBlob, SizeLimit) {
  auto key = key_from(3);
  // A payload of exactly the limit seals and opens. One byte more is TooLarge when sealing, while
  // a blob one byte over the limit is Malformed when opening, so its length is judged before
  // decryption is tried.
  std::vector<std::uint8_t> payload(kMaxBlobPayload, 'x');
  auto blob = seal_note_blob(key.bytes(), kBlobId, 0, kBlobKindNote, payload);
  ASSERT_TRUE(blob);
  EXPECT_TRUE(open_note_blob(key.bytes(), kBlobId, 1, *blob));
  payload.push_back('x');
  EXPECT_EQ(seal_note_blob(key.bytes(), kBlobId, 0, kBlobKindNote, payload).error().kind, CryptoErrorKind::TooLarge);
  blob->push_back(0);
  EXPECT_EQ(open_note_blob(key.bytes(), kBlobId, 1, *blob).error().kind, CryptoErrorKind::Malformed);
}

TEST(SealedBlob, EveryRefusal) {
  auto key = key_from(4);
  std::string payload = "note text";
  auto blob = *seal_note_blob(key.bytes(), kBlobId, 4, kBlobKindNote, bytes_of(payload));
  // Works on a copy, so each case differs from the good blob in one byte.
  auto changed = [&](std::size_t at, std::uint8_t value) { auto b = blob; b[at] = value; return b; };
  struct Case { std::string what; std::vector<std::uint8_t> blob; std::string id; std::uint64_t rev; CryptoError error; };
  // Kinds 2 and 3 are known values, so they pass the header check and fail only at decryption,
  // because the kind is authenticated. Kinds 0 and 4 are refused earlier as Malformed. The 45-byte
  // case is one short of the smallest blob, an empty payload's 46.
  std::vector<Case> cases = {
      {"revision 6", blob, kBlobId, 6, {CryptoErrorKind::Decrypt}},
      {"revision 4", blob, kBlobId, 4, {CryptoErrorKind::Decrypt}},
      {"revision 0", blob, kBlobId, 0, {CryptoErrorKind::Decrypt}},
      {"another id", blob, "AAECAwQFBgcICQoLDA0OEA", 5, {CryptoErrorKind::Decrypt}},
      {"kind 1 to 2", changed(5, 2), kBlobId, 5, {CryptoErrorKind::Decrypt}},
      {"kind 1 to 3", changed(5, 3), kBlobId, 5, {CryptoErrorKind::Decrypt}},
      {"kind 4", changed(5, 4), kBlobId, 5, {CryptoErrorKind::Malformed}},
      {"kind 0", changed(5, 0), kBlobId, 5, {CryptoErrorKind::Malformed}},
      {"version 2", changed(4, 2), kBlobId, 5, {CryptoErrorKind::UnsupportedVersion, 2}},
      {"magic", changed(0, 'X'), kBlobId, 5, {CryptoErrorKind::Malformed}},
      {"nonce byte", changed(6, blob[6] ^ 1), kBlobId, 5, {CryptoErrorKind::Decrypt}},
      {"ciphertext byte", changed(31, blob[31] ^ 1), kBlobId, 5, {CryptoErrorKind::Decrypt}},
      {"tag byte", changed(blob.size() - 1, blob.back() ^ 1), kBlobId, 5, {CryptoErrorKind::Decrypt}},
      {"45 bytes", std::vector<std::uint8_t>(blob.begin(), blob.begin() + 45), kBlobId, 5, {CryptoErrorKind::Malformed}},
      {"empty", {}, kBlobId, 5, {CryptoErrorKind::Malformed}},
  };
  for (auto& c : cases) {
    auto r = open_note_blob(key.bytes(), c.id, c.rev, c.blob);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
  // A wrong key gives the same error as altered data, since the tag check cannot tell them apart.
  auto other = key_from(5);
  EXPECT_EQ(open_note_blob(other.bytes(), kBlobId, 5, blob).error().kind, CryptoErrorKind::Decrypt);
  // Version is checked before magic-valid kind; magic before version.
  auto both = changed(4, 9);
  both[5] = 9;
  EXPECT_EQ(open_note_blob(key.bytes(), kBlobId, 5, both).error(), (CryptoError{CryptoErrorKind::UnsupportedVersion, 9}));
}

TEST(SealedBlob, AadLayout) {
  auto aad = sealed_blob_aad(1, "abc", 0x0102030405060708ull);
  ASSERT_TRUE(aad);
  // In order: the magic "TVS1", a version byte and a kind byte, the id's length as 16 bits, the
  // id, and the revision as 64 bits. Both numbers are little-endian, so length 3 is written 0300.
  EXPECT_EQ(hex(*aad), "54565331" "01" "01" "0300" "616263" "0807060504030201");
  // The length field holds at most 65535, so an id of 65536 characters must be refused and not
  // wrap to 0. Sealing passes the same error on.
  EXPECT_EQ(sealed_blob_aad(1, std::string(65536, 'a'), 0).error().kind, CryptoErrorKind::Malformed);
  auto key = key_from(6);
  EXPECT_EQ(seal_note_blob(key.bytes(), std::string(65536, 'a'), 0, 1, {}).error().kind, CryptoErrorKind::Malformed);
}

TEST(BlobId, StableTwentyTwoCharactersPerKey) {
  auto vmk_a = key_from(7), vmk_b = key_from(8);
  auto keys_a = derive_note_keys(vmk_a.bytes());
  auto keys_b = derive_note_keys(vmk_b.bytes());
  // A second derivation from the same master key stands for a later session, which must find the
  // same ids.
  auto again = derive_note_keys(vmk_a.bytes());
  EXPECT_FALSE(secure_equal(keys_a.content_key.bytes(), keys_a.id_key.bytes()));
  std::set<std::string> ids;
  for (const char* note : {"lz3k9q2abc", "mcp1a2b3c", "sync0123456789abcdef", "", "caf\xc3\xa9"}) {
    // Twenty-two characters are what 16 bytes take in unpadded base64url: 128 bits at 6 per
    // character, rounded up. The empty and the non-ASCII note names must work as well.
    auto id = blob_id_for_note(keys_a.id_key.bytes(), note);
    EXPECT_EQ(id.size(), 22u);
    for (char c : id) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << id;
    EXPECT_EQ(id, blob_id_for_note(again.id_key.bytes(), note));
    EXPECT_NE(id, blob_id_for_note(keys_b.id_key.bytes(), note));
    ids.insert(id);
  }
  // Five names must give five ids; a collision would shrink the set.
  EXPECT_EQ(ids.size(), 5u);
}

TEST(ContentHash, Sha256Hex) {
  EXPECT_EQ(content_hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(content_hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The hash covers the raw bytes, so a change of line endings alone counts as changed content.
  EXPECT_NE(content_hash("a\nb\n"), content_hash("a\r\nb\r\n"));
}
