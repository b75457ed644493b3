#include "mlkem/keccak.hpp"

#include "qor_zelvar_platform/secret.hpp"

namespace qor_zelvar_platform::mlkem::detail {
namespace {

constexpr std::array<std::uint64_t, 24> kRoundConstants = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};
constexpr std::array<int, 24> kRotations = {1,  3,  6,  10, 15, 21, 28, 36, 45, 55, 2,  14,
                                            27, 41, 56, 8,  25, 43, 62, 18, 39, 61, 20, 44};
constexpr std::array<int, 24> kPiLanes = {10, 7,  11, 17, 18, 3, 5,  16, 8,  21, 24, 4,
                                          15, 23, 19, 13, 12, 2, 20, 14, 22, 9,  6,  1};

constexpr std::uint64_t rotl(std::uint64_t x, int n) { return (x << n) | (x >> (64 - n)); }

}  // namespace

void keccak_f1600(std::array<std::uint64_t, 25>& state) noexcept {
  // Working on locals with every loop unrolled lets the compiler keep the lanes in registers and fold
  // the index arithmetic away; this permutation is most of ML-KEM's running time.
  std::array<std::uint64_t, 25> st = state;
  std::array<std::uint64_t, 5> bc{};
  for (const std::uint64_t round_constant : kRoundConstants) {
#pragma GCC unroll 5
    for (int i = 0; i < 5; ++i) bc[i] = st[i] ^ st[i + 5] ^ st[i + 10] ^ st[i + 15] ^ st[i + 20];
#pragma GCC unroll 5
    for (int i = 0; i < 5; ++i) {
      const std::uint64_t t = bc[(i + 4) % 5] ^ rotl(bc[(i + 1) % 5], 1);
#pragma GCC unroll 5
      for (int j = 0; j < 25; j += 5) st[j + i] ^= t;
    }
    std::uint64_t carried = st[1];
#pragma GCC unroll 24
    for (int i = 0; i < 24; ++i) {
      const int lane = kPiLanes[i];
      const std::uint64_t next = st[lane];
      st[lane] = rotl(carried, kRotations[i]);
      carried = next;
    }
#pragma GCC unroll 5
    for (int j = 0; j < 25; j += 5) {
#pragma GCC unroll 5
      for (int i = 0; i < 5; ++i) bc[i] = st[j + i];
#pragma GCC unroll 5
      for (int i = 0; i < 5; ++i) st[j + i] ^= (~bc[(i + 1) % 5]) & bc[(i + 2) % 5];
    }
    st[0] ^= round_constant;
  }
  state = st;
  secret::wipe(std::span(reinterpret_cast<std::uint8_t*>(st.data()), sizeof(st)));
}

KeccakSponge::KeccakSponge(std::size_t rate_bytes, std::uint8_t domain_suffix) noexcept
    : rate_(rate_bytes), suffix_(domain_suffix) {}

KeccakSponge::~KeccakSponge() {
  secret::wipe(std::span(reinterpret_cast<std::uint8_t*>(state_.data()), sizeof(state_)));
}

// Lanes are little-endian, so byte i of the state is byte (i % 8) of lane i / 8.
void KeccakSponge::absorb(std::span<const std::uint8_t> data) noexcept {
  for (const std::uint8_t byte : data) {
    state_[position_ / 8] ^= static_cast<std::uint64_t>(byte) << (8 * (position_ % 8));
    if (++position_ == rate_) {
      keccak_f1600(state_);
      position_ = 0;
    }
  }
}

void KeccakSponge::finish_absorbing() noexcept {
  state_[position_ / 8] ^= static_cast<std::uint64_t>(suffix_) << (8 * (position_ % 8));
  state_[(rate_ - 1) / 8] ^= 0x80ULL << (8 * ((rate_ - 1) % 8));
  keccak_f1600(state_);
  position_ = 0;
  squeezing_ = true;
}

void KeccakSponge::squeeze(std::span<std::uint8_t> out) noexcept {
  if (!squeezing_) finish_absorbing();
  for (std::uint8_t& byte : out) {
    if (position_ == rate_) {
      keccak_f1600(state_);
      position_ = 0;
    }
    byte = static_cast<std::uint8_t>(state_[position_ / 8] >> (8 * (position_ % 8)));
    ++position_;
  }
}

void sha3_256(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::span<std::uint8_t, 32> out) noexcept {
  KeccakSponge sponge(kSha3_256Rate, kSha3Suffix);
  sponge.absorb(a);
  sponge.absorb(b);
  sponge.squeeze(out);
}

void sha3_512(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::span<std::uint8_t, 64> out) noexcept {
  KeccakSponge sponge(kSha3_512Rate, kSha3Suffix);
  sponge.absorb(a);
  sponge.absorb(b);
  sponge.squeeze(out);
}

void shake256(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::span<std::uint8_t> out) noexcept {
  KeccakSponge sponge(kShake256Rate, kShakeSuffix);
  sponge.absorb(a);
  sponge.absorb(b);
  sponge.squeeze(out);
}

}  // namespace qor_zelvar_platform::mlkem::detail
