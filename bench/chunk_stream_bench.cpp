// Chunk stream seal and unseal beside OpenSSL's AES-256-GCM (and SHA-256) over the same bytes in one
// call: the stream should keep at least half the one-call throughput.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "qor_zelvar_crypto/chunk_stream.hpp"

namespace {

namespace chunk_stream = qor_zelvar_crypto::chunk_stream;
namespace hybrid_kem = qor_zelvar_crypto::hybrid_kem;
namespace secret = qor_zelvar_platform::secret;

// Compares the chunked stream with plain EVP calls by giving both the same payload pattern, key
// bytes and policy digest. Input comes from small deterministic helpers, so runs repeat exactly.
// The opening benchmarks seal once before their loops and then open that result again and again.
// Both argument tables use the same two payload sizes, which lets each stream row be set against a
// raw row.
constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * kKiB;

std::vector<std::uint8_t> payload_of(std::int64_t length) {
  std::vector<std::uint8_t> payload(static_cast<std::size_t>(length));
  // The product is shifted first and then cut to its low eight bits, so each byte is bits 13 to 20
  // of the product. Indexes 0, 1 and 2 give 0, 187 and 119.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 2654435761U >> 13);
  return payload;
}

// Shared by traffic_keys and raw_gcm so that both sides encrypt under the same bytes. AES-256
// reads 32 bytes from this array, so it must not become shorter than that.
std::array<std::uint8_t, hybrid_kem::kTrafficKeyBytes> traffic_bytes() {
  std::array<std::uint8_t, hybrid_kem::kTrafficKeyBytes> bytes{};
  // The values run 60, 71, 82 and so on, and wrap at 256: index 18 gives 258, stored as 2.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0x3C + 11 * i);
  return bytes;
}

hybrid_kem::TrafficKeyMaterial traffic_keys() {
  return hybrid_kem::TrafficKeyMaterial(secret::SecretArray<hybrid_kem::kTrafficKeyBytes>(traffic_bytes()));
}

constexpr std::array<std::uint8_t, 16> kEnvelopeId = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// Only the first byte is set and the other 31 are zero. raw_gcm authenticates the same 32 bytes as
// associated data.
constexpr std::array<std::uint8_t, 32> kPolicyDigest = {0xAB};
constexpr std::uint8_t kModeId = 3;

// state.range(0): payload bytes, state.range(1): chunk size.
void BM_ChunkStreamSeal(benchmark::State& state) {
  const auto payload = payload_of(state.range(0));
  const auto keys = traffic_keys();
  const auto chunk_size = static_cast<std::size_t>(state.range(1));
  for (auto _ : state) {
    auto chunks = chunk_stream::seal_reader_with_policy_aad(std::span<const std::uint8_t>(payload), keys, kModeId,
                                                            kEnvelopeId, chunk_size, kPolicyDigest);
    if (!chunks) state.SkipWithError("seal failed");
    benchmark::DoNotOptimize(chunks);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_ChunkStreamUnseal(benchmark::State& state) {
  const auto payload = payload_of(state.range(0));
  const auto keys = traffic_keys();
  // Unsealing below must get the same keys, mode id, envelope id and digest as this call.
  const auto chunks =
      chunk_stream::seal_reader_with_policy_aad(std::span<const std::uint8_t>(payload), keys, kModeId, kEnvelopeId,
                                                static_cast<std::size_t>(state.range(1)), kPolicyDigest);
  if (!chunks) {
    state.SkipWithError("seal failed");
    return;
  }
  for (auto _ : state) {
    // A new destination each time starts empty, so its growth and release count toward the unseal
    // time.
    secret::SecretBytes destination;
    const auto total =
        chunk_stream::unseal_to_writer_with_policy_aad(*chunks, keys, kModeId, kEnvelopeId, kPolicyDigest, destination);
    if (!total) state.SkipWithError("unseal failed");
    benchmark::DoNotOptimize(destination.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void StreamArguments(benchmark::internal::Benchmark* bench) {
  // The payloads are 16 and 1 chunk sizes long for 1 MiB, and 1024 and 64 for 64 MiB, which shows
  // the per-chunk cost at both ends.
  for (const std::int64_t payload : {1 * kMiB, 64 * kMiB}) {
    for (const std::int64_t chunk : {64 * kKiB, 1 * kMiB}) bench->Args({payload, chunk});
  }
  bench->ArgNames({"bytes", "chunk"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ChunkStreamSeal)->Apply(StreamArguments);
BENCHMARK(BM_ChunkStreamUnseal)->Apply(StreamArguments);

// The baselines: OpenSSL's EVP interface directly, one call over the whole payload.
struct EvpFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// Seals or opens in one pass. The out buffer needs room for in.size() bytes; tag is written when
// sealing and read when opening. False means a failed EVP call or, when opening, a tag that does
// not match.
bool raw_gcm(EVP_CIPHER_CTX* context, bool encrypt, std::span<const std::uint8_t> in, std::uint8_t* out,
             std::uint8_t* tag) {
  const auto key = traffic_bytes();
  const std::array<std::uint8_t, 12> nonce{};
  int length = 0;
  // Setting cipher, key and nonce again on each call is what lets the callers reuse one context
  // for all iterations.
  if (EVP_CipherInit_ex(context, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data(), encrypt ? 1 : 0) != 1) {
    return false;
  }
  // A null output pointer marks the input as associated data, which GCM must receive before any of
  // the payload.
  if (EVP_CipherUpdate(context, nullptr, &length, kPolicyDigest.data(), static_cast<int>(kPolicyDigest.size())) != 1 ||
      EVP_CipherUpdate(context, out, &length, in.data(), static_cast<int>(in.size())) != 1) {
    return false;
  }
  // The expected tag has to be in place before the final call, because that call does the
  // comparison.
  if (!encrypt && EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, tag) != 1) return false;
  if (EVP_CipherFinal_ex(context, out + in.size(), &length) != 1) return false;
  // When sealing, the tag exists only after the final call.
  return !encrypt || EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1;
}

// state.range(0): payload bytes; range(1): 1 to add SHA-256 over the payload; range(2): 1 to write into
// a fresh output buffer each time, as the stream does, instead of one whose pages are already mapped.
void BM_RawOpenSslSeal(benchmark::State& state) {
  const auto payload = payload_of(state.range(0));
  // Filling the vector with zeros touches its pages before timing starts.
  std::vector<std::uint8_t> reused(payload.size() + 16);
  std::array<std::uint8_t, 16> tag{};
  std::array<std::uint8_t, 32> digest{};
  std::unique_ptr<EVP_CIPHER_CTX, EvpFree> context(EVP_CIPHER_CTX_new());
  for (auto _ : state) {
    // With the third argument at 0 this vector is empty and allocates nothing; at 1, allocation
    // and zero-filling fall inside the timed loop.
    std::vector<std::uint8_t> fresh(state.range(2) != 0 ? payload.size() + 16 : 0);
    std::uint8_t* out = state.range(2) != 0 ? fresh.data() : reused.data();
    if (!raw_gcm(context.get(), true, payload, out, tag.data())) state.SkipWithError("EVP seal failed");
    if (state.range(1) != 0) {
      EVP_Digest(payload.data(), payload.size(), digest.data(), nullptr, EVP_sha256(), nullptr);
    }
    benchmark::DoNotOptimize(out);
    benchmark::DoNotOptimize(digest.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_RawOpenSslOpen(benchmark::State& state) {
  const auto payload = payload_of(state.range(0));
  std::vector<std::uint8_t> sealed(payload.size() + 16);
  std::array<std::uint8_t, 16> tag{};
  std::array<std::uint8_t, 32> digest{};
  std::unique_ptr<EVP_CIPHER_CTX, EvpFree> context(EVP_CIPHER_CTX_new());
  if (!raw_gcm(context.get(), true, payload, sealed.data(), tag.data())) {
    state.SkipWithError("EVP seal failed");
    return;
  }
  std::vector<std::uint8_t> reused(payload.size() + 16);
  for (auto _ : state) {
    std::vector<std::uint8_t> fresh(state.range(2) != 0 ? payload.size() + 16 : 0);
    std::uint8_t* out = state.range(2) != 0 ? fresh.data() : reused.data();
    // Passes the ciphertext alone, without the 16 spare bytes at the end of the buffer; the tag
    // travels separately.
    if (!raw_gcm(context.get(), false, std::span(sealed).first(payload.size()), out, tag.data())) {
      state.SkipWithError("EVP open failed");
    }
    // Hashes the recovered plaintext, so this pass has to follow the decryption.
    if (state.range(1) != 0) EVP_Digest(out, payload.size(), digest.data(), nullptr, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(out);
    benchmark::DoNotOptimize(digest.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void RawArguments(benchmark::internal::Benchmark* bench) {
  for (const std::int64_t payload : {1 * kMiB, 64 * kMiB}) {
    // The three rows are the plain pass, the pass with SHA-256, and the pass with a fresh buffer,
    // so each extra cost shows separately against the first.
    bench->Args({payload, 0, 0})->Args({payload, 1, 0})->Args({payload, 0, 1});
  }
  bench->ArgNames({"bytes", "sha256", "fresh_out"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_RawOpenSslSeal)->Apply(RawArguments);
BENCHMARK(BM_RawOpenSslOpen)->Apply(RawArguments);

}  // namespace
