// The strict base64 codec on 1 MiB and 64 MiB of binary data; throughput counts the binary side.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qor_zelvar_platform/base64.hpp"

#include "bench_payloads.hpp"

namespace {

namespace base64 = qor_zelvar_platform::base64;

using qz_bench::incompressible;

// Must run after the timing loop, when the iteration count is final. range(0) is the binary size
// even when decoding, where the input is longer: 1 MiB becomes 1,398,104 characters of padded
// text. Encode and decode rates are therefore directly comparable.
void set_bytes_processed(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// Second argument: the variant (0 Standard, 3 UrlSafeNoPad, the two alphabets and padding rules).
base64::Variant variant_of(const benchmark::State& state) {
  // The cast checks nothing, so the second argument must come from a real enumerator, as
  // sizes_and_variants ensures.
  return static_cast<base64::Variant>(state.range(1));
}

void BM_Base64Encode(benchmark::State& state) {
  const auto payload = incompressible(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto text = base64::encode(payload, variant_of(state));
    benchmark::DoNotOptimize(text);
  }
  set_bytes_processed(state);
}

void BM_Base64Decode(benchmark::State& state) {
  // Encoded once, outside the loop, so only decoding is timed.
  const std::string text = base64::encode(incompressible(static_cast<std::size_t>(state.range(0))), variant_of(state));
  for (auto _ : state) {
    auto bytes = base64::decode(text, variant_of(state));
    // A failed decode marks the run as an error, and the break is needed because SkipWithError
    // does not leave the loop by itself.
    if (!bytes) {
      state.SkipWithError(bytes.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(bytes);
  }
  set_bytes_processed(state);
}

// Mirrors BM_Base64Decode except for the decode_secret call, so the gap between the two is the
// cost of that variant.
void BM_Base64DecodeSecret(benchmark::State& state) {
  const std::string text = base64::encode(incompressible(static_cast<std::size_t>(state.range(0))), variant_of(state));
  for (auto _ : state) {
    auto bytes = base64::decode_secret(text, variant_of(state));
    if (!bytes) {
      state.SkipWithError(bytes.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(bytes);
  }
  set_bytes_processed(state);
}

// Registers every size with every variant, four runs per benchmark. The argument order is a
// contract: size is range(0), variant is range(1).
void sizes_and_variants(benchmark::internal::Benchmark* benchmark) {
  for (const std::int64_t size : {std::int64_t{1} << 20, std::int64_t{64} << 20}) {
    for (const base64::Variant variant : {base64::Variant::Standard, base64::Variant::UrlSafeNoPad}) {
      benchmark->Args({size, static_cast<std::int64_t>(variant)});
    }
  }
  benchmark->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Base64Encode)->Apply(sizes_and_variants);
BENCHMARK(BM_Base64Decode)->Apply(sizes_and_variants);
BENCHMARK(BM_Base64DecodeSecret)->Apply(sizes_and_variants);

}  // namespace
