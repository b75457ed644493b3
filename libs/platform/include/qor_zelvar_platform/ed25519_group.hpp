#pragma once
// The Edwards25519 group of RFC 8032: scalars modulo the group order L, point encoding and decoding,
// base-point and double-scalar multiplication, negation, the small-order test and the map from a
// Montgomery u-coordinate. Multiplication on libsodium; decoding and the Montgomery map on OpenSSL BIGNUM.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "qor_zelvar_platform/secret.hpp"

namespace qor_zelvar_platform::ed25519_group {

inline constexpr std::size_t kScalarBytes = 32;
inline constexpr std::size_t kWideScalarBytes = 64;
inline constexpr std::size_t kPointBytes = 32;

using PointEncoding = std::array<std::uint8_t, kPointBytes>;

// A little-endian integer below L; only the functions below make one, so the bound always holds.
// Wiped when released, since signing scalars and nonces are secret.
class Scalar {
 public:
  [[nodiscard]] std::span<const std::uint8_t, kScalarBytes> bytes() const noexcept { return bytes_.span(); }

 private:
  Scalar() noexcept = default;
  friend struct ScalarAccess;

  secret::SecretArray<kScalarBytes> bytes_;
};

// A 64-byte little-endian integer (a SHA-512 output) modulo L. Constant time.
[[nodiscard]] Scalar reduce_wide(std::span<const std::uint8_t, kWideScalarBytes> integer) noexcept;
// A 32-byte little-endian integer (all 256 bits) modulo L. Constant time.
[[nodiscard]] Scalar reduce(std::span<const std::uint8_t, kScalarBytes> integer) noexcept;
// The bytes as a scalar when they encode an integer below L; nullopt otherwise (no reduction).
[[nodiscard]] std::optional<Scalar> decode_canonical_scalar(std::span<const std::uint8_t, kScalarBytes> bytes) noexcept;
// (a * b + c) mod L. Constant time.
[[nodiscard]] Scalar multiply_add(const Scalar& a, const Scalar& b, const Scalar& c) noexcept;

// A point of the curve (any order, torsion included), held as its canonical RFC 8032 encoding.
class Point {
 public:
  // RFC 8032 section 5.1.3 decoding: refuses y >= p, a y with no x on the curve, and x = 0 with the
  // sign bit set. Points of small or mixed order are accepted; has_small_order tells them apart.
  [[nodiscard]] static std::optional<Point> decode(std::span<const std::uint8_t, kPointBytes> encoding) noexcept;
  [[nodiscard]] static Point identity() noexcept;
  [[nodiscard]] static Point base() noexcept;

  [[nodiscard]] const PointEncoding& encoding() const noexcept { return encoding_; }
  friend bool operator==(const Point&, const Point&) = default;

 private:
  explicit Point(const PointEncoding& encoding) noexcept : encoding_(encoding) {}
  friend struct PointAccess;

  PointEncoding encoding_;
};

// scalar * B. Constant time: the scalar may be secret.
[[nodiscard]] Point base_multiply(const Scalar& scalar) noexcept;

// Exact integer multiple scalar * point, torsion component included. Variable time: public inputs only.
// nullopt only if libsodium refuses an input the checks before each call allow, which it never should.
[[nodiscard]] std::optional<Point> multiply(const Scalar& scalar, const Point& point) noexcept;

// a * B + b * point. Variable time: public inputs only. nullopt as for multiply.
[[nodiscard]] std::optional<Point> double_scalar_multiply(const Scalar& a, const Scalar& b,
                                                          const Point& point) noexcept;

[[nodiscard]] Point add(const Point& p, const Point& q) noexcept;
[[nodiscard]] Point negate(const Point& point) noexcept;

// True when eight times the point is the neutral element (orders 1, 2, 4 and 8).
[[nodiscard]] bool has_small_order(const Point& point) noexcept;

// The Edwards point with y = (u - 1) / (u + 1) and the given sign of x. Bit 255 of u is ignored and u is
// reduced modulo p, as X25519 reads it. nullopt for u = -1 (no inverse) and for a y that does not decode.
[[nodiscard]] std::optional<Point> from_montgomery_u(std::span<const std::uint8_t, kPointBytes> u,
                                                     bool x_is_negative) noexcept;

}  // namespace qor_zelvar_platform::ed25519_group
