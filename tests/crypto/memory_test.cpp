// Secrets never reach released memory: every block released through operator delete or free()
// is scanned for canary passwords, keys and tokens while each operation that handles them runs
// (failing ones included), and every zeroing-buffer block must be all zeros when released.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <string_view>

#include "crypto/blob.h"
#include "crypto/credential_store.h"
#include "crypto/encoding.h"
#include "crypto/kdf.h"
#include "crypto/secrets.h"
#include "crypto/secure_buffer.h"
#include "crypto/wrap.h"

#if defined(__SANITIZE_ADDRESS__)
#define TV_MEMORY_SCAN 0  // AddressSanitizer owns new/delete/free; replacing them breaks its checks.
#else
#define TV_MEMORY_SCAN 1
#endif

namespace {

// A fixed array instead of a container: scan() reads these from inside free(), where touching the
// heap would call free() again.
struct Canary {
  unsigned char bytes[64];
  std::size_t len;
  const char* name;
};
// Filled before g_armed is set and only read after that, so scan() needs no lock. There is room
// for 32 entries; the test adds 14.
Canary g_canaries[32];
int g_canary_count = 0;
// Blocks released while this is false are not scanned, which lets the test prepare its canaries on
// the heap.
std::atomic<bool> g_armed{false};
std::atomic<int> g_hits{0};
std::atomic<const char*> g_last_hit{nullptr};
std::atomic<long> g_secure_blocks{0};
std::atomic<long> g_dirty_secure_blocks{0};

// The assertion leaves only this helper, not the calling test. The longest canaries are
// 43-character base64url texts of 32 bytes, well inside the 64 available. A canary must not be
// empty, because memmem finds an empty pattern in any block.
void add_canary(const char* name, std::span<const std::uint8_t> bytes) {
  ASSERT_LE(bytes.size(), sizeof(Canary::bytes));
  Canary& c = g_canaries[g_canary_count++];
  std::memcpy(c.bytes, bytes.data(), bytes.size());
  c.len = bytes.size();
  c.name = name;
}
void add_canary(const char* name, std::string_view text) {
  add_canary(name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Runs inside free(), so it must not allocate, release or print; it only counts and keeps a
// pointer to the canary's name. A canary is found at any offset, and a block shorter than it is
// passed over. A block holding two different canaries counts as two hits.
[[maybe_unused]] void scan(const void* p, std::size_t n) {
  if (!p || !g_armed.load(std::memory_order_relaxed)) return;
  for (int i = 0; i < g_canary_count; ++i) {
    const Canary& c = g_canaries[i];
    if (n >= c.len && memmem(p, n, c.bytes, c.len)) {
      g_hits.fetch_add(1);
      g_last_hit.store(c.name);
    }
  }
}

// Looks at the whole capacity, not just the part in use, so bytes left behind by a shrink count
// too. It returns at the first nonzero byte, so a block adds at most one to the dirty count.
void on_secure_release(const std::uint8_t* block, std::size_t capacity) {
  g_secure_blocks.fetch_add(1);
  for (std::size_t i = 0; i < capacity; ++i)
    if (block[i]) {
      g_dirty_secure_blocks.fetch_add(1);
      return;
    }
}

}  // namespace

#if TV_MEMORY_SCAN
// glibc's own release function. The replacement below has to call it by this name, since calling
// free() would recurse.
extern "C" void __libc_free(void*);
extern "C" void free(void* p) {
  // malloc_usable_size can be larger than the size asked for, so the slack at the end of the block
  // is scanned as well.
  if (p) scan(p, malloc_usable_size(p));
  __libc_free(p);
}
// Sends C++ releases through the free() above, so both kinds are scanned in one place. The sized
// forms ignore their size, because free() asks the allocator for it.
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, std::size_t) noexcept { free(p); }
void operator delete[](void* p, std::size_t) noexcept { free(p); }
#endif

namespace {

// Canary secrets (static storage, never on the heap).
constexpr char kPassword[] = "Canary-Passphrase-7f3e9b21-Quartz";
constexpr char kEmail[] = "canary.writer@example.com";
constexpr char kDeviceToken[] = "canary-device-token-5d1c8e0a77b2";
constexpr std::uint8_t kVmk[32] = {0xC4, 0x4A, 0x11, 0x9E, 0x57, 0x02, 0xB3, 0x6D, 0xE8, 0x21, 0x90, 0x3F, 0x7C, 0xA5, 0x0B, 0xD6,
                                   0x48, 0xF1, 0x2E, 0x83, 0x6A, 0xC7, 0x14, 0x59, 0xBD, 0x30, 0x9A, 0xE2, 0x75, 0x0F, 0xCB, 0x66};
constexpr std::uint8_t kRkSecret[16] = {0x5A, 0xA5, 0x3C, 0xC3, 0x96, 0x69, 0x0F, 0xF0, 0x12, 0x21, 0x48, 0x84, 0x7E, 0xE7, 0xB1, 0x1B};

// The salt is fixed (0, 11, 22, up to 165), so the keys derived while the scan is armed equal the
// canaries derived before it. With a random salt those canaries could never match. 32768 KiB is a
// quarter of the memory new_password_protection uses, which keeps the repeated derivations quick.
crypto::KdfParams small_params() {
  crypto::KdfParams params;
  params.m_kib = 32768;
  params.t = 2;
  params.p = 2;
  for (std::size_t i = 0; i < 16; ++i) params.salt[i] = static_cast<std::uint8_t>(i * 11);
  return params;
}

}  // namespace

TEST(SecretMemory, NoSecretReachesReleasedMemory) {
  using namespace crypto;
#if !TV_MEMORY_SCAN
  // Under AddressSanitizer only the zeroing-buffer check runs: ASan owns new/delete/free.
  std::cout << "note: freed-memory scan disabled under AddressSanitizer; it runs in the ordinary build\n";
#endif
  // Views onto the static arrays: a std::string copy would sit on the heap and be reported as a
  // leak when released. Built from a char pointer, the view leaves out the terminating zero.
  const std::string_view password(kPassword), token(kDeviceToken);
  const std::span<const std::uint8_t> vmk(kVmk), rk_secret(kRkSecret);

  // Derived canaries, computed before the scan is armed.
  {
    // Declared in an inner scope so that this key and the temporaries below are released before
    // the observer is set and the scan is armed.
    SecureBuffer pk = *derive_password_key(password, small_params());
    add_canary("password", password);
    add_canary("device token", token);
    add_canary("vault key", vmk);
    add_canary("vault key text", base64url_encode_secret(vmk).view());
    add_canary("recovery secret", rk_secret);
    add_canary("recovery text", recovery_key_text(rk_secret).view());
    add_canary("recovery kek", recovery_key_kek(rk_secret).bytes());
    add_canary("recovery proof", recovery_key_proof(rk_secret).bytes());
    add_canary("password key", pk.bytes());
    add_canary("password kek", derive_subkey(pk.bytes(), kLabelPasswordKek).bytes());
    add_canary("auth key", derive_subkey(pk.bytes(), kLabelAuth).bytes());
    add_canary("auth key text", base64url_encode_secret(derive_subkey(pk.bytes(), kLabelAuth).bytes()).view());
    NoteKeys keys = derive_note_keys(vmk);
    add_canary("content key", keys.content_key.bytes());
    add_canary("id key", keys.id_key.bytes());
  }
  test_hooks::set_release_observer(on_secure_release);
  g_armed = true;

#if TV_MEMORY_SCAN
  // The scanner sees a secret left in a released block.
  {
    // A control for the scanner itself: the password goes out through delete[] and the vault key
    // through free(), one hit each. Without it, a free() that was not replaced would make the
    // final check pass on nothing.
    char* leak = new char[64];
    std::memcpy(leak, kPassword, sizeof kPassword);
    delete[] leak;
    void* raw = std::malloc(48);
    std::memcpy(raw, kVmk, 32);
    std::free(raw);
  }
  // exchange also sets the counter back to 0, so these two planted hits do not count in the final
  // check.
  ASSERT_EQ(g_hits.exchange(0), 2) << "the scanner does not see released memory";
#endif

  EXPECT_TRUE(check_password_strength(kEmail, password));
  EXPECT_FALSE(check_password_strength("x@y.z", "Canary-Pa"));  // refused on the way too
  {
    SecureBuffer pk = *derive_password_key(password, small_params());
    SecureBuffer kek = derive_subkey(pk.bytes(), kLabelPasswordKek);
    auto aad = *wrap_aad("acct", "vault", 1);
    auto wrap = *seal(kek.bytes(), vmk, aad);
    EXPECT_TRUE(unwrap_key(kek.bytes(), wrap, aad));
    // A real key, but the wrong one for this wrap, so the refusal comes from decryption and not
    // from a length check.
    SecureBuffer wrong = derive_subkey(pk.bytes(), kLabelAuth);
    EXPECT_FALSE(unwrap_key(wrong.bytes(), wrap, aad));  // a failing unwrap
    // A wrap is 1 version byte, 24 nonce bytes, 32 ciphertext bytes and a 16-byte tag, so byte 40
    // lies in the ciphertext (25 to 56).
    wrap[40] ^= 1;
    EXPECT_FALSE(unwrap_key(kek.bytes(), wrap, aad));
    EXPECT_TRUE(auth_key_for_password(password, small_params()));
  }
  {
    // This picks its own, larger parameters, so the password key canaries do not apply here; the
    // password, the vault key and its text do.
    auto prot = new_password_protection(kEmail, password, "acct", "vault", 1, vmk);
    EXPECT_TRUE(prot);
    auto refused = new_password_protection(kEmail, "canary.writer-is-my-name", "acct", "vault", 1, vmk);
    EXPECT_FALSE(refused);
    auto rk = make_recovery_key("acct", "vault", 1, vmk);
    EXPECT_TRUE(rk);
  }
  {
    SecureBuffer text = recovery_key_text(rk_secret);
    auto parsed = parse_recovery_key(text.view());
    EXPECT_TRUE(parsed);
    SecureBuffer spaced;
    for (char c : text.view()) {
      // Setting bit 0x20 turns A-Z into a-z and leaves the digits 2-7 as they are, since they
      // already have it. The copy is built in a SecureBuffer because it is as secret as the
      // original.
      spaced.push_back(c == '-' ? ' ' : static_cast<std::uint8_t>(c | 0x20));
    }
    EXPECT_TRUE(parse_recovery_key(spaced.view()));
    // Position 3 is inside the first group, not on a hyphen, so this swaps one valid character for
    // another and leaves the check to fail.
    text[3] = text[3] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(parse_recovery_key(text.view()));  // a failing parse
    SecureBuffer kek = recovery_key_kek(rk_secret), proof = recovery_key_proof(rk_secret);
    SecureBuffer proof_text = base64url_encode_secret(proof.bytes());
  }
  {
    SecureBuffer json = secrets_to_json(token, vmk);
    auto back = secrets_from_json(json.view());
    EXPECT_TRUE(back);
    auto store = std::make_shared<MemoryCredentialStore>();
    ASSERT_TRUE(store->set_secret("account:canary", json.view()));
    ASSERT_TRUE(store->set_secret("account:canary", json.view()));  // replacing drops the old copy
    auto got = store->get_secret("account:canary");
    EXPECT_TRUE(got && *got);
    EXPECT_TRUE(store->delete_secret("account:canary"));
    set_credential_store(store);
    EXPECT_TRUE(store_secrets("canary", token, vmk));
    EXPECT_TRUE(load_stored_secrets("canary"));
    (void)delete_stored_secrets("canary");
    // Drops only the global reference. The local pointer keeps the store alive to the end of this
    // block, so its destruction is scanned too.
    set_credential_store(nullptr);
    SecureBuffer damaged = json.clone();
    // Cuts the closing brace, the closing quote and the last character of the key, so the parse
    // fails after it has already read the token and most of the key.
    damaged.resize(damaged.size() - 3);
    EXPECT_FALSE(secrets_from_json(damaged.view()));
    auto decoded = base64url_decode_secret(base64url_encode_secret(vmk).view());
    EXPECT_TRUE(decoded);
  }
  {
    NoteKeys keys = derive_note_keys(vmk);
    std::string id = blob_id_for_note(keys.id_key.bytes(), "note-1");
    std::string payload = "plain note text";
    auto blob = *seal_note_blob(keys.content_key.bytes(), id, 0, kBlobKindNote,
                                std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
    EXPECT_TRUE(open_note_blob(keys.content_key.bytes(), id, 1, blob));
    // A blob sealed with 0 opens with 1, as above, but not with 2: the failing path for note
    // blobs.
    EXPECT_FALSE(open_note_blob(keys.content_key.bytes(), id, 2, blob));
  }

  // Disarmed before the results are reported, so gtest's own allocations are not scanned, and the
  // observer is cleared because it would outlive this test.
  g_armed = false;
  test_hooks::set_release_observer(nullptr);
  const char* last = g_last_hit.load();
  EXPECT_EQ(g_hits.load(), 0) << "a released block held: " << (last ? last : "?");
  // Guards the next check: if the observer had never been called, a dirty count of zero would mean
  // nothing.
  EXPECT_GT(g_secure_blocks.load(), 0);
  EXPECT_EQ(g_dirty_secure_blocks.load(), 0);
}
