/*
 * Verifies a signature against an X25519 identity key by moving the check onto the Edwards curve.
 * The key's Montgomery u-coordinate becomes a point A, whose sign comes from the top bit of the
 * signature's last byte. The signature is then split into R and s, R is recomputed as s*B - h*A,
 * and its encoding is compared with the R received. Bad input and a wrong signature both give
 * false.
 */
#include <algorithm>
#include <optional>
#include <vector>

#include "qor_zelvar_crypto/prekey_verify.hpp"
#include "qor_zelvar_platform/ed25519_group.hpp"
#include "qor_zelvar_platform/secret.hpp"
#include "qor_zelvar_platform/sha2.hpp"

namespace qor_zelvar_crypto::prekey_verify {
namespace {

namespace group = qor_zelvar_platform::ed25519_group;

constexpr std::size_t kLastByte = kXeddsaSignatureBytes - 1;
constexpr std::uint8_t kSignBit = 0x80;
// With bit 7 cleared, a last byte above this gives s >= 2^253, far past L.
constexpr std::uint8_t kLargestLastByteOfS = 0x1f;

}  // namespace

bool verify_xeddsa_signature(std::span<const std::uint8_t, kX25519KeyBytes> identity_key,
                             std::span<const std::uint8_t> message,
                             std::span<const std::uint8_t, kXeddsaSignatureBytes> signature) {
  const bool x_is_negative = (signature[kLastByte] & kSignBit) != 0;
  const std::optional<group::Point> a = group::from_montgomery_u(identity_key, x_is_negative);
  // Multiples of a small-order point take just a few values, so h*A would hardly depend on the
  // message.
  if (!a || group::has_small_order(*a)) return false;
  const group::PointEncoding& a_encoding = a->encoding();

  std::array<std::uint8_t, group::kScalarBytes> s_bytes{};
  std::ranges::copy(signature.last<group::kScalarBytes>(), s_bytes.begin());
  // Bit 7 belongs to A, not to s, and must go before the range check: 0x90 becomes 0x10 and
  // passes.
  s_bytes.back() &= static_cast<std::uint8_t>(~kSignBit);
  if (s_bytes.back() > kLargestLastByteOfS) return false;
  const std::optional<group::Scalar> s = group::decode_canonical_scalar(s_bytes);
  if (!s) return false;

  const auto r = signature.first<group::kPointBytes>();
  std::vector<std::uint8_t> challenge_input;
  challenge_input.reserve(r.size() + a_encoding.size() + message.size());
  challenge_input.insert(challenge_input.end(), r.begin(), r.end());
  // The hash takes the Edwards encoding of A, sign bit included, not the Montgomery bytes the
  // caller passed.
  challenge_input.insert(challenge_input.end(), a_encoding.begin(), a_encoding.end());
  challenge_input.insert(challenge_input.end(), message.begin(), message.end());
  const group::Scalar h = group::reduce_wide(qor_zelvar_platform::sha2::sha512(challenge_input));

  const std::optional<group::Point> r_check = group::double_scalar_multiply(*s, h, group::negate(*a));
  return r_check && qor_zelvar_platform::secret::ct_equal(r_check->encoding(), r);
}

}  // namespace qor_zelvar_crypto::prekey_verify
