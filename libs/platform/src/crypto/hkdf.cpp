/*
 * Derives key material with HKDF over HMAC-SHA-256: `extract` condenses the input keying material
 * into a pseudorandom key, and `expand` stretches that key to fill the caller's span, one 32-byte
 * HMAC block at a time.
 */
#include "qor_zelvar_platform/hkdf.hpp"

#include <algorithm>
#include <array>

#include "qor_zelvar_platform/hmac.hpp"

namespace qor_zelvar_platform::hkdf {
namespace {

constexpr std::size_t kHashLength = 32;
// The block counter is one byte and starts at 1.
constexpr std::size_t kMaxOutputLength = 255 * kHashLength;

}  // namespace

Prk extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm) {
  constexpr std::array<std::uint8_t, kHashLength> kZeroSalt{};
  const std::span<const std::uint8_t> effective_salt = salt.empty() ? std::span<const std::uint8_t>(kZeroSalt) : salt;
  return hmac::hmac_sha256(effective_salt, ikm);
}

std::expected<void, Error> expand(const Prk& prk, std::span<const std::uint8_t> info, std::span<std::uint8_t> okm) {
  if (okm.size() > kMaxOutputLength) return std::unexpected(Error::InvalidLength);

  hmac::HmacSha256 keyed(prk.span());
  hmac::HmacSha256Tag previous_block;  // T(0) is empty; the wiping type holds every later T(i)
  std::size_t written = 0;
  for (std::size_t counter = 1; written < okm.size(); ++counter) {
    // `finish` returns the object to its keyed start, so one instance serves all blocks; the first
    // has no predecessor to feed in.
    if (counter > 1) keyed.update(previous_block.span());
    const std::array<std::uint8_t, 1> counter_byte = {static_cast<std::uint8_t>(counter)};
    keyed.update(info).update(counter_byte);
    previous_block = keyed.finish();

    // The last block may be cut short: 42 bytes take 32 from the first block and 10 from the
    // second.
    const std::size_t take = std::min(kHashLength, okm.size() - written);
    std::copy_n(previous_block.data(), take, okm.begin() + static_cast<std::ptrdiff_t>(written));
    written += take;
  }
  return {};
}

}  // namespace qor_zelvar_platform::hkdf
