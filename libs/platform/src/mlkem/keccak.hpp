#pragma once
// Keccak-f[1600] and the sponge behind SHA3-256, SHA3-512, SHAKE128 and SHAKE256. Ours rather than
// OpenSSL's because ML-KEM's sampling squeezes SHAKE128 in steps, which OpenSSL 3.0 cannot do.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qor_zelvar_platform::mlkem::detail {

void keccak_f1600(std::array<std::uint64_t, 25>& state) noexcept;

// An incremental sponge: absorb any number of times, then squeeze any number of times.
class KeccakSponge {
 public:
  // rate_bytes: 168 (SHAKE128), 136 (SHAKE256, SHA3-256), 72 (SHA3-512); suffix 0x1f (SHAKE) or 0x06 (SHA3).
  KeccakSponge(std::size_t rate_bytes, std::uint8_t domain_suffix) noexcept;
  KeccakSponge(const KeccakSponge&) = delete;
  KeccakSponge& operator=(const KeccakSponge&) = delete;
  ~KeccakSponge();

  void absorb(std::span<const std::uint8_t> data) noexcept;
  void squeeze(std::span<std::uint8_t> out) noexcept;

 private:
  void finish_absorbing() noexcept;

  std::array<std::uint64_t, 25> state_{};
  std::size_t rate_;
  std::size_t position_ = 0;  // byte offset within the current block
  std::uint8_t suffix_;
  bool squeezing_ = false;
};

inline constexpr std::size_t kShake128Rate = 168;
inline constexpr std::size_t kShake256Rate = 136;
inline constexpr std::size_t kSha3_256Rate = 136;
inline constexpr std::size_t kSha3_512Rate = 72;
inline constexpr std::uint8_t kShakeSuffix = 0x1f;
inline constexpr std::uint8_t kSha3Suffix = 0x06;

// SHAKE128 of two 34-byte inputs side by side, squeezed a whole block at a time: the two Keccak states
// share 128-bit registers, which costs far less than two separate permutations. For SampleNTT, whose
// seeds are public, so the states are not wiped.
class Shake128x2 {
 public:
  Shake128x2(std::span<const std::uint8_t, 34> first_seed, std::span<const std::uint8_t, 34> second_seed) noexcept;
  // Both outputs have the same size, a multiple of the rate.
  void squeeze_blocks(std::span<std::uint8_t> first, std::span<std::uint8_t> second) noexcept;

 private:
  std::array<std::uint64_t, 25> first_{}, second_{};
};

void sha3_256(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::span<std::uint8_t, 32> out) noexcept;
void sha3_512(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::span<std::uint8_t, 64> out) noexcept;
void shake256(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::span<std::uint8_t> out) noexcept;

}  // namespace qor_zelvar_platform::mlkem::detail
