// Hybrid encapsulation and decapsulation, both generations' version 2 path, and a key pair rebuild.
#include <benchmark/benchmark.h>

#include <array>

#include "qor_zelvar_crypto/hybrid_kem.hpp"

namespace {

using namespace qor_zelvar_crypto::hybrid_kem;

// Times the three key operations separately, with key pairs and ciphertexts for the later ones
// prepared outside their loops. The rebuild starts from a fixed seed bundle, so it repeats the
// same derivation each time.
void BM_KeyPairFromSeedBundle(benchmark::State& state) {
  std::array<std::uint8_t, kSeedBundleBytes> bundle{};
  bundle[0] = 1;
  for (auto _ : state) {
    HybridKeyPair pair = HybridKeyPair::from_seed_bundle(bundle);
    benchmark::DoNotOptimize(pair.public_key().x25519_pk);
  }
}
BENCHMARK(BM_KeyPairFromSeedBundle);

void BM_EncapsulateV2(benchmark::State& state) {
  const auto pair = HybridKeyPair::generate();
  for (auto _ : state) {
    // Both optional inputs are left out here and in decapsulation, which must be given the same
    // ones to reach the same keys.
    auto sealed = encapsulate_v2(pair->public_key(), std::nullopt, std::nullopt);
    benchmark::DoNotOptimize(sealed);
  }
}
BENCHMARK(BM_EncapsulateV2);

void BM_DecapsulateV2(benchmark::State& state) {
  const auto pair = HybridKeyPair::generate();
  const auto sealed = encapsulate_v2(pair->public_key(), std::nullopt, std::nullopt);
  for (auto _ : state) {
    auto keys = decapsulate_v2(*pair, sealed->ciphertext, std::nullopt, std::nullopt);
    benchmark::DoNotOptimize(keys);
  }
}
BENCHMARK(BM_DecapsulateV2);

}  // namespace
