#pragma once
// Payloads for the benchmarks: the same bytes on every run, and nothing a compressor could shrink.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qz_bench {

// xorshift64 output: incompressible, yet reproducible from one fixed seed.
[[nodiscard]] inline std::vector<std::uint8_t> incompressible(std::size_t size) {
  std::vector<std::uint8_t> out(size);
  std::uint64_t s = 0x9e3779b97f4a7c15ULL;
  for (auto& b : out) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    b = static_cast<std::uint8_t>(s);
  }
  return out;
}

}  // namespace qz_bench
