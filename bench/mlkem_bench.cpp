// ML-KEM-1024 key generation, encapsulation and decapsulation.
#include <benchmark/benchmark.h>

#include <array>

#include "qor_zelvar_platform/mlkem.hpp"

namespace {

using namespace qor_zelvar_platform::mlkem;

// Runs the internal, deterministic forms of key generation and encapsulation on fixed 32-byte
// inputs, so each iteration repeats identical work without drawing random numbers. Each array has
// its first byte set and the rest zero.
constexpr std::array<std::uint8_t, 32> kD{1}, kZ{2}, kM{3};

void BM_MlKemKeyGenInternal(benchmark::State& state) {
  for (auto _ : state) {
    KeyPair pair = keygen_internal(kD, kZ);
    benchmark::DoNotOptimize(pair.ek);
  }
}
BENCHMARK(BM_MlKemKeyGenInternal);

void BM_MlKemEncapsInternal(benchmark::State& state) {
  const KeyPair pair = keygen_internal(kD, kZ);
  for (auto _ : state) {
    auto sealed = encaps_internal(pair.ek, kM);
    benchmark::DoNotOptimize(sealed);
  }
}
BENCHMARK(BM_MlKemEncapsInternal);

void BM_MlKemDecaps(benchmark::State& state) {
  const KeyPair pair = keygen_internal(kD, kZ);
  // Made once, so the loop times decapsulation of a matching ciphertext alone.
  const auto sealed = encaps_internal(pair.ek, kM);
  for (auto _ : state) {
    auto k = decaps(pair.dk.span(), sealed->ciphertext);
    benchmark::DoNotOptimize(k);
  }
}
BENCHMARK(BM_MlKemDecaps);

}  // namespace
