// Version 2 seal and unseal of incompressible payloads beside the raw cost of AES-256-GCM plus SHA-256 over
// the same bytes, and one PIN key derivation beside libsodium's own Argon2id with the same settings.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <array>
#include <vector>

#include "qor_zelvar_crypto/envelope/seal_v2.hpp"
#include "qor_zelvar_crypto/rendezvous.hpp"

#include "bench_payloads.hpp"

namespace {

using namespace qor_zelvar_crypto;

using qz_bench::incompressible;

// Measures the envelope functions with a default policy and without optional secrets, then
// measures the bare primitives on equal input to show how much the envelope adds. Payloads,
// metadata and key pairs are prepared before the loops. The PIN benchmarks form a separate pair,
// which must keep the same PIN, salt and cost settings to stay comparable.
envelope::PayloadMetadata binary_metadata() {
  envelope::PayloadMetadata m;
  m.mime_type = "application/octet-stream";
  m.file_name = "payload.bin";
  m.sent_at_unix = 1'700'000'000;
  return m;
}

void BM_SealV2(benchmark::State& state) {
  const auto pair = hybrid_kem::HybridKeyPair::generate();
  const auto payload = incompressible(static_cast<std::size_t>(state.range(0)));
  const auto meta = binary_metadata();
  for (auto _ : state) {
    auto report = envelope::seal_v2_binary_with_report(*pair, 3, meta, payload, {}, std::nullopt, std::nullopt,
                                                       state.range(1) != 0, false);
    benchmark::DoNotOptimize(report);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// Second argument: the compression wish. With it, incompressible data still pays one gzip attempt.
BENCHMARK(BM_SealV2)->Args({1 << 20, 0})->Args({64 << 20, 0})->Args({1 << 20, 1})->Args({64 << 20, 1})
    ->Unit(benchmark::kMillisecond);

void BM_UnsealV2(benchmark::State& state) {
  const auto pair = hybrid_kem::HybridKeyPair::generate();
  const auto payload = incompressible(static_cast<std::size_t>(state.range(0)));
  // Sealed with the compression wish on, unlike the unseal runs of the bridge benchmarks, and
  // outside the timing.
  const auto report = envelope::seal_v2_binary_with_report(*pair, 3, binary_metadata(), payload, {}, std::nullopt,
                                                           std::nullopt, true, false);
  for (auto _ : state) {
    // Opens at the very second the metadata gives as the sending time. The last argument is the
    // decompression ceiling, 3 × 2^30 bytes, far above the largest payload of 67,108,864.
    auto opened = envelope::unseal_v2_binary(*pair, report->wire_bytes, std::nullopt, std::nullopt, 1'700'000'000,
                                             3'221'225'472);
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_UnsealV2)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

// The floor the seal and unseal are measured against: one AES-256-GCM pass and one SHA-256 pass.
void BM_RawAesGcmPlusSha256(benchmark::State& state) {
  const auto payload = incompressible(static_cast<std::size_t>(state.range(0)));
  std::vector<std::uint8_t> out(payload.size() + 16);
  const std::array<std::uint8_t, 32> key{1};
  const std::array<std::uint8_t, 12> iv{2};
  for (auto _ : state) {
    // The context is created and freed in every iteration, so its setup belongs to the measured
    // floor.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), iv.data());
    EVP_EncryptUpdate(ctx, out.data(), &len, payload.data(), static_cast<int>(payload.size()));
    // GCM holds no bytes back, so the final call writes nothing to the buffer; it completes the
    // tag computation.
    EVP_EncryptFinal_ex(ctx, out.data() + len, &len);
    EVP_CIPHER_CTX_free(ctx);
    std::array<std::uint8_t, 32> digest{};
    // A separate second pass over the plaintext, so the floor is the sum of both passes and not an
    // interleaved one.
    SHA256(payload.data(), payload.size(), digest.data());
    benchmark::DoNotOptimize(digest);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RawAesGcmPlusSha256)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

void BM_PinKeyDerivation(benchmark::State& state) {
  const std::array<std::uint8_t, 16> salt{3};
  for (auto _ : state) {
    // PIN and salt are the same as in the libsodium run below, so the difference between the two
    // is the cost of the wrapper.
    auto key = rendezvous::derive_pin_key_owasp("4821-correct", salt);
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_PinKeyDerivation)->Unit(benchmark::kMillisecond);

void BM_LibsodiumArgon2idSameSettings(benchmark::State& state) {
  const std::array<std::uint8_t, 16> salt{3};
  std::array<unsigned char, 32> out{};
  for (auto _ : state) {
    // 12 is the length of the PIN text without its NUL, and 2 is the number of passes. libsodium
    // takes the memory limit in bytes, so 19456 KiB becomes 19,922,944. A nonzero result can mean
    // that this memory could not be allocated.
    if (crypto_pwhash_argon2id(out.data(), out.size(), "4821-correct", 12, salt.data(), 2, 19456 * 1024,
                               crypto_pwhash_argon2id_ALG_ARGON2ID13) != 0) {
      state.SkipWithError("argon2id failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_LibsodiumArgon2idSameSettings)->Unit(benchmark::kMillisecond);

}  // namespace
