// Sealing and opening note blobs against libsodium's raw XChaCha20-Poly1305 on the same data
// (the floor), and the cost of one Argon2id derivation at the default parameters.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <vector>

#include "crypto/blob.h"
#include "crypto/kdf.h"

namespace {

const std::string kBlobId = "AAECAwQFBgcICQoLDA0ODw";

// The key is fixed, so every run works on the same input. It must be 32 bytes long: the raw
// benchmarks hand libsodium only the pointer, and the cipher reads exactly that many.
crypto::SecureBuffer bench_key() {
  crypto::SecureBuffer key(32);
  for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

void BM_SealNoteBlob(benchmark::State& state) {
  auto key = bench_key();
  // The payload size comes from the Arg values at registration.
  std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)), 'n');
  for (auto _ : state) {
    auto blob = crypto::seal_note_blob(key.bytes(), kBlobId, 3, crypto::kBlobKindNote, payload);
    benchmark::DoNotOptimize(blob);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_OpenNoteBlob(benchmark::State& state) {
  auto key = bench_key();
  std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)), 'n');
  // Sealed once before the loop, so only opening is timed.
  auto blob = *crypto::seal_note_blob(key.bytes(), kBlobId, 3, crypto::kBlobKindNote, payload);
  for (auto _ : state) {
    auto opened = crypto::open_note_blob(key.bytes(), kBlobId, 4, blob);
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The floor: the same cipher call into a preallocated buffer, same associated-data size.
void BM_RawXChaChaEncrypt(benchmark::State& state) {
  // Only a negative result is a failure: sodium_init returns 1 when the library is already
  // initialised, as on repeated entries to this function.
  if (sodium_init() < 0) state.SkipWithError("sodium_init");
  auto key = bench_key();
  std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)), 'n');
  // The cipher appends a 16-byte Poly1305 tag, so the output needs that much more room than the
  // payload: 1024 bytes become 1040.
  std::vector<std::uint8_t> out(payload.size() + 16), aad(38, 'a');
  // The nonce is constant, so the floor does not include the cost of generating one.
  std::uint8_t nonce[24] = {};
  for (auto _ : state) {
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), nullptr, payload.data(), payload.size(), aad.data(),
                                               aad.size(), nullptr, nonce, key.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_RawXChaChaDecrypt(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("sodium_init");
  auto key = bench_key();
  std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)), 'n');
  std::vector<std::uint8_t> sealed(payload.size() + 16), aad(38, 'a');
  std::uint8_t nonce[24] = {};
  // The associated data, nonce and key must be the same here and in the loop, or the tag check
  // fails and the decryption is not measured in full.
  crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), nullptr, payload.data(), payload.size(), aad.data(),
                                             aad.size(), nullptr, nonce, key.data());
  for (auto _ : state) {
    // The plaintext goes back into payload, which is exactly the sealed size less the tag. Each
    // pass rewrites the same bytes, and sealed stays untouched for the next one.
    int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(payload.data(), nullptr, nullptr, sealed.data(), sealed.size(),
                                                        aad.data(), aad.size(), nonce, key.data());
    benchmark::DoNotOptimize(rc);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Argon2idDefaultParams(benchmark::State& state) {
  // The parameters are made once, outside the loop, so that only the derivation is timed.
  crypto::KdfParams params = *crypto::default_kdf_params();
  for (auto _ : state) {
    auto key = crypto::derive_password_key("a benchmark passphrase of words", params);
    benchmark::DoNotOptimize(key);
  }
}

}  // namespace

// The sizes are 1 KiB, 64 KiB and 1 MiB. Each blob benchmark and its raw counterpart must keep the
// same list, or their figures no longer pair up.
BENCHMARK(BM_SealNoteBlob)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_RawXChaChaEncrypt)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_OpenNoteBlob)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_RawXChaChaDecrypt)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);
// The fixed count replaces the library's own choice of iterations, which keeps this slow benchmark
// short.
BENCHMARK(BM_Argon2idDefaultParams)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
