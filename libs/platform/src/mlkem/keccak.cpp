#include "mlkem/keccak.hpp"

#include <bit>
#include <cstring>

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
// Rotation offset of lane x + 5y (rho), and the lane pi moves there: target x + 5y takes lane
// x' + 5y' with x = y', y = (2x' + 3y') mod 5.
constexpr std::array<int, 25> kRho = {0,  1,  62, 28, 27, 36, 44, 6,  55, 20, 3,  10, 43,
                                      25, 39, 41, 45, 15, 21, 8,  18, 2,  61, 56, 14};
constexpr std::array<int, 25> kPiSource = [] {
  std::array<int, 25> source{};
  for (int x = 0; x < 5; ++x) {
    for (int y = 0; y < 5; ++y) source[y + 5 * ((2 * x + 3 * y) % 5)] = x + 5 * y;
  }
  return source;
}();

// Lane is std::uint64_t, or a vector of two for the two-way permutation; both have the same operators.
template <typename Lane>
constexpr Lane rotl(Lane x, int n) {
  if (n == 0) return x;
  return (x << n) | (x >> (64 - n));
}

using Lanes = std::array<std::uint64_t, 25>;
// Two states side by side in the 128-bit registers every x86-64 machine has.
using LanePair = std::uint64_t __attribute__((vector_size(16)));
using LanePairs = std::array<LanePair, 25>;

std::uint64_t load_lane(std::span<const std::uint8_t, 8> bytes) noexcept {
  std::uint64_t lane = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&lane, bytes.data(), 8);
  } else {
    for (int b = 0; b < 8; ++b) lane |= static_cast<std::uint64_t>(bytes[b]) << (8 * b);
  }
  return lane;
}

void store_lane(std::uint64_t lane, std::span<std::uint8_t, 8> bytes) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(bytes.data(), &lane, 8);
  } else {
    for (int b = 0; b < 8; ++b) bytes[b] = static_cast<std::uint8_t>(lane >> (8 * b));
  }
}

// One round from `in` into `out`. Each output row needs only five rho-pi lanes, so chi runs row by row
// on values still in registers instead of going through a second full 25-lane array.
template <typename Lane>
[[gnu::always_inline]] inline void keccak_round(const std::array<Lane, 25>& in, std::array<Lane, 25>& out,
                                                std::uint64_t round_constant) noexcept {
  std::array<Lane, 5> column_parity{}, theta{};
#pragma GCC unroll 5
  for (int x = 0; x < 5; ++x) column_parity[x] = in[x] ^ in[x + 5] ^ in[x + 10] ^ in[x + 15] ^ in[x + 20];
#pragma GCC unroll 5
  for (int x = 0; x < 5; ++x) theta[x] = column_parity[(x + 4) % 5] ^ rotl(column_parity[(x + 1) % 5], 1);
#pragma GCC unroll 5
  for (int y = 0; y < 5; ++y) {
    std::array<Lane, 5> row{};
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) {
      const int source = kPiSource[x + 5 * y];
      row[x] = rotl(in[source] ^ theta[source % 5], kRho[source]);
    }
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) out[x + 5 * y] = row[x] ^ (~row[(x + 1) % 5] & row[(x + 2) % 5]);
  }
  out[0] ^= round_constant;
}

// Fully unrolled over constant index tables, two rounds per step so the state and the scratch array
// swap roles without copies; this permutation is most of ML-KEM's running time.
template <typename Lane>
void permute(std::array<Lane, 25>& state, std::array<Lane, 25>& scratch) noexcept {
  for (std::size_t r = 0; r < kRoundConstants.size(); r += 2) {
    keccak_round(state, scratch, kRoundConstants[r]);
    keccak_round(scratch, state, kRoundConstants[r + 1]);
  }
}

// Two permutations at once for Shake128x2. Its inputs are public seeds, so nothing here is wiped.
void keccak_f1600_x2(std::array<std::uint64_t, 25>& first, std::array<std::uint64_t, 25>& second) noexcept {
  LanePairs pairs, scratch;
  for (std::size_t i = 0; i < 25; ++i) pairs[i] = LanePair{first[i], second[i]};
  permute(pairs, scratch);
  for (std::size_t i = 0; i < 25; ++i) {
    first[i] = pairs[i][0];
    second[i] = pairs[i][1];
  }
}

}  // namespace

void keccak_f1600(std::array<std::uint64_t, 25>& state) noexcept {
  Lanes scratch;
  permute(state, scratch);
  secret::wipe(std::span(reinterpret_cast<std::uint8_t*>(scratch.data()), sizeof(scratch)));
}

KeccakSponge::KeccakSponge(std::size_t rate_bytes, std::uint8_t domain_suffix) noexcept
    : rate_(rate_bytes), suffix_(domain_suffix) {}

KeccakSponge::~KeccakSponge() {
  secret::wipe(std::span(reinterpret_cast<std::uint8_t*>(state_.data()), sizeof(state_)));
}

// Lanes are little-endian, so byte i of the state is byte (i % 8) of lane i / 8. Whole lanes go through
// load_lane/store_lane, which are one move on little-endian machines.
void KeccakSponge::absorb(std::span<const std::uint8_t> data) noexcept {
  std::size_t done = 0;
  while (done < data.size()) {
    if (position_ % 8 == 0) {
      while (position_ < rate_ && data.size() - done >= 8) {
        state_[position_ / 8] ^= load_lane(data.subspan(done).first<8>());
        done += 8;
        position_ += 8;
      }
    }
    if (position_ < rate_ && done < data.size()) {
      state_[position_ / 8] ^= static_cast<std::uint64_t>(data[done++]) << (8 * (position_ % 8));
      ++position_;
    }
    if (position_ == rate_) {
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
  std::size_t done = 0;
  while (done < out.size()) {
    if (position_ == rate_) {
      keccak_f1600(state_);
      position_ = 0;
    }
    if (position_ % 8 == 0) {
      while (position_ < rate_ && out.size() - done >= 8) {
        store_lane(state_[position_ / 8], out.subspan(done).first<8>());
        done += 8;
        position_ += 8;
      }
    }
    if (position_ < rate_ && done < out.size()) {
      out[done++] = static_cast<std::uint8_t>(state_[position_ / 8] >> (8 * (position_ % 8)));
      ++position_;
    }
  }
}

Shake128x2::Shake128x2(std::span<const std::uint8_t, 34> first_seed, std::span<const std::uint8_t, 34> second_seed) noexcept {
  for (std::size_t i = 0; i < 34; ++i) {
    first_[i / 8] ^= static_cast<std::uint64_t>(first_seed[i]) << (8 * (i % 8));
    second_[i / 8] ^= static_cast<std::uint64_t>(second_seed[i]) << (8 * (i % 8));
  }
  for (auto* state : {&first_, &second_}) {
    (*state)[34 / 8] ^= static_cast<std::uint64_t>(kShakeSuffix) << (8 * (34 % 8));
    (*state)[(kShake128Rate - 1) / 8] ^= 0x80ULL << (8 * ((kShake128Rate - 1) % 8));
  }
}

void Shake128x2::squeeze_blocks(std::span<std::uint8_t> first, std::span<std::uint8_t> second) noexcept {
  for (std::size_t offset = 0; offset + kShake128Rate <= first.size(); offset += kShake128Rate) {
    keccak_f1600_x2(first_, second_);
    for (std::size_t lane = 0; lane < kShake128Rate / 8; ++lane) {
      store_lane(first_[lane], first.subspan(offset + 8 * lane).first<8>());
      store_lane(second_[lane], second.subspan(offset + 8 * lane).first<8>());
    }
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
