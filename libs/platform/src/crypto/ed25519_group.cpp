#include "qor_zelvar_platform/ed25519_group.hpp"

#include <openssl/bn.h>
#include <sodium.h>

#include <algorithm>
#include <memory>

namespace qor_zelvar_platform::ed25519_group {

struct ScalarAccess {
  [[nodiscard]] static Scalar empty() noexcept { return Scalar(); }
  [[nodiscard]] static std::span<std::uint8_t, kScalarBytes> bytes(Scalar& scalar) noexcept {
    return scalar.bytes_.span();
  }
};

struct PointAccess {
  // For encodings libsodium produced, which are canonical encodings of curve points.
  [[nodiscard]] static Point from_library(const PointEncoding& encoding) noexcept { return Point(encoding); }
};

namespace {

// L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr std::array<std::uint8_t, kScalarBytes> kGroupOrder{
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// y = 1, x = 0.
constexpr PointEncoding kIdentityEncoding{0x01};

// y = 4/5, x positive.
constexpr PointEncoding kBaseEncoding{0x58, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                                      0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                                      0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66};

constexpr std::uint8_t kSignBit = 0x80;

// sodium_init only picks the fastest implementation for this processor (the portable one works without
// it); it is idempotent and thread-safe, and a function-local static runs it once.
void ensure_sodium_initialised() noexcept {
  [[maybe_unused]] static const int initialised = sodium_init();
}

// ---- Scalars -------------------------------------------------------------------------------------------

[[nodiscard]] bool is_zero_scalar(const Scalar& scalar) noexcept {
  return sodium_is_zero(scalar.bytes().data(), kScalarBytes) == 1;
}

[[nodiscard]] Scalar scalar_eight_inverse() noexcept {
  Scalar eight = ScalarAccess::empty();
  ScalarAccess::bytes(eight)[0] = 8;
  Scalar inverse = ScalarAccess::empty();
  // Fails only for a zero input.
  [[maybe_unused]] const int status =
      crypto_core_ed25519_scalar_invert(ScalarAccess::bytes(inverse).data(), eight.bytes().data());
  return inverse;
}

[[nodiscard]] Scalar scalar_multiply(const Scalar& a, const Scalar& b) noexcept {
  Scalar product = ScalarAccess::empty();
  crypto_core_ed25519_scalar_mul(ScalarAccess::bytes(product).data(), a.bytes().data(), b.bytes().data());
  return product;
}

// ---- Points on libsodium -------------------------------------------------------------------------------
// crypto_core_ed25519_add/_sub take any curve point, small-order and torsioned ones included; the
// scalar multiplications take only points of the prime-order subgroup, so multiply() splits the
// torsion off first.

[[nodiscard]] Point library_add(const Point& p, const Point& q) noexcept {
  PointEncoding sum{};
  // Fails only for encodings that are not curve points; a Point always is one.
  [[maybe_unused]] const int status = crypto_core_ed25519_add(sum.data(), p.encoding().data(), q.encoding().data());
  return PointAccess::from_library(sum);
}

[[nodiscard]] Point library_subtract(const Point& p, const Point& q) noexcept {
  PointEncoding difference{};
  [[maybe_unused]] const int status =
      crypto_core_ed25519_sub(difference.data(), p.encoding().data(), q.encoding().data());
  return PointAccess::from_library(difference);
}

[[nodiscard]] Point times_eight(const Point& point) noexcept {
  Point result = point;
  for (int doubling = 0; doubling < 3; ++doubling) result = library_add(result, result);
  return result;
}

// multiple * point for a multiple of 0 to 7, by repeated addition.
[[nodiscard]] Point small_multiple(std::uint8_t multiple, const Point& point) noexcept {
  Point result = Point::identity();
  for (std::uint8_t step = 0; step < multiple; ++step) result = library_add(result, point);
  return result;
}

// scalar * point for a point of order L; libsodium refuses a zero scalar and an identity result.
[[nodiscard]] std::optional<Point> prime_order_multiply(const Scalar& scalar, const Point& point) noexcept {
  if (is_zero_scalar(scalar)) return Point::identity();
  PointEncoding product{};
  if (crypto_scalarmult_ed25519_noclamp(product.data(), scalar.bytes().data(), point.encoding().data()) != 0) {
    return std::nullopt;
  }
  return PointAccess::from_library(product);
}

// ---- Field arithmetic on BIGNUM (public values only) ---------------------------------------------------

struct BignumDeleter {
  void operator()(BIGNUM* number) const noexcept { BN_free(number); }
};
struct BignumContextDeleter {
  void operator()(BN_CTX* context) const noexcept { BN_CTX_free(context); }
};
using Bignum = std::unique_ptr<BIGNUM, BignumDeleter>;
using BignumContext = std::unique_ptr<BN_CTX, BignumContextDeleter>;

// GF(2^255 - 19) with d = -121665/121666; every operation reports allocation failure as false.
class PrimeField {
 public:
  [[nodiscard]] static std::optional<PrimeField> make() noexcept {
    PrimeField field;
    if (!field.context_ || !field.p_ || !field.d_) return std::nullopt;
    const Bignum numerator = field.from_word(121665);
    const Bignum denominator = field.from_word(121666);
    if (!numerator || !denominator) return std::nullopt;
    // d = (p - 121665) / 121666
    if (BN_set_bit(field.p_.get(), 255) != 1 || BN_sub_word(field.p_.get(), 19) != 1 ||
        BN_sub(field.d_.get(), field.p_.get(), numerator.get()) != 1 ||
        !field.divide(*field.d_, *field.d_, *denominator)) {
      return std::nullopt;
    }
    return field;
  }

  [[nodiscard]] const BIGNUM& p() const noexcept { return *p_; }
  [[nodiscard]] const BIGNUM& d() const noexcept { return *d_; }

  [[nodiscard]] Bignum from_word(BN_ULONG word) const noexcept {
    Bignum number(BN_new());
    if (number && BN_set_word(number.get(), word) != 1) number.reset();
    return number;
  }
  [[nodiscard]] Bignum from_little_endian(std::span<const std::uint8_t, 32> bytes) const noexcept {
    return Bignum(BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
  }
  [[nodiscard]] bool to_little_endian(const BIGNUM& number, std::span<std::uint8_t, 32> out) const noexcept {
    return BN_bn2lebinpad(&number, out.data(), static_cast<int>(out.size())) == static_cast<int>(out.size());
  }

  [[nodiscard]] bool reduce(BIGNUM& out, const BIGNUM& a) const noexcept {
    return BN_nnmod(&out, &a, p_.get(), context_.get()) == 1;
  }
  [[nodiscard]] bool add(BIGNUM& out, const BIGNUM& a, const BIGNUM& b) const noexcept {
    return BN_mod_add(&out, &a, &b, p_.get(), context_.get()) == 1;
  }
  [[nodiscard]] bool subtract(BIGNUM& out, const BIGNUM& a, const BIGNUM& b) const noexcept {
    return BN_mod_sub(&out, &a, &b, p_.get(), context_.get()) == 1;
  }
  [[nodiscard]] bool multiply(BIGNUM& out, const BIGNUM& a, const BIGNUM& b) const noexcept {
    return BN_mod_mul(&out, &a, &b, p_.get(), context_.get()) == 1;
  }
  // a / b for b != 0, as a * b^(p-2).
  [[nodiscard]] bool divide(BIGNUM& out, const BIGNUM& a, const BIGNUM& b) const noexcept {
    const Bignum exponent(BN_dup(p_.get()));
    const Bignum inverse(BN_new());
    return exponent && inverse && BN_sub_word(exponent.get(), 2) == 1 &&
           BN_mod_exp(inverse.get(), &b, exponent.get(), p_.get(), context_.get()) == 1 && multiply(out, a, *inverse);
  }
  // Euler's criterion: a^((p-1)/2) is 1 for a non-zero square; zero counts as a square.
  [[nodiscard]] std::optional<bool> is_square(const BIGNUM& a) const noexcept {
    if (BN_is_zero(&a)) return true;
    const Bignum exponent(BN_dup(p_.get()));
    const Bignum power(BN_new());
    if (!exponent || !power || BN_sub_word(exponent.get(), 1) != 1 || BN_rshift1(exponent.get(), exponent.get()) != 1 ||
        BN_mod_exp(power.get(), &a, exponent.get(), p_.get(), context_.get()) != 1) {
      return std::nullopt;
    }
    return BN_is_one(power.get()) == 1;
  }

 private:
  PrimeField() noexcept : context_(BN_CTX_new()), p_(BN_new()), d_(BN_new()) {}

  BignumContext context_;
  Bignum p_;
  Bignum d_;
};

// RFC 8032 section 5.1.3 without recovering x: x^2 = (y^2 - 1) / (d y^2 + 1) must have a root, and
// the root is zero exactly when y^2 = 1. The denominator never vanishes, because -1/d is not a square.
[[nodiscard]] bool is_valid_encoding(const PrimeField& field, std::span<const std::uint8_t, kPointBytes> encoding) {
  const bool x_is_negative = (encoding[kPointBytes - 1] & kSignBit) != 0;
  PointEncoding y_bytes{};
  std::copy(encoding.begin(), encoding.end(), y_bytes.begin());
  y_bytes[kPointBytes - 1] &= static_cast<std::uint8_t>(~kSignBit);

  const Bignum y = field.from_little_endian(y_bytes);
  const Bignum one = field.from_word(1);
  const Bignum y_squared(BN_new());
  const Bignum numerator(BN_new());
  const Bignum denominator(BN_new());
  if (!y || !one || !y_squared || !numerator || !denominator) return false;
  if (BN_cmp(y.get(), &field.p()) >= 0) return false;
  if (!field.multiply(*y_squared, *y, *y) || !field.subtract(*numerator, *y_squared, *one) ||
      !field.multiply(*denominator, field.d(), *y_squared) || !field.add(*denominator, *denominator, *one) ||
      !field.divide(*numerator, *numerator, *denominator)) {
    return false;
  }
  const std::optional<bool> square = field.is_square(*numerator);
  if (!square || !*square) return false;
  return !(BN_is_zero(numerator.get()) && x_is_negative);
}

}  // namespace

Scalar reduce_wide(std::span<const std::uint8_t, kWideScalarBytes> integer) noexcept {
  ensure_sodium_initialised();
  Scalar reduced = ScalarAccess::empty();
  crypto_core_ed25519_scalar_reduce(ScalarAccess::bytes(reduced).data(), integer.data());
  return reduced;
}

Scalar reduce(std::span<const std::uint8_t, kScalarBytes> integer) noexcept {
  secret::SecretArray<kWideScalarBytes> widened;
  std::copy(integer.begin(), integer.end(), widened.span().begin());
  return reduce_wide(widened.span());
}

std::optional<Scalar> decode_canonical_scalar(std::span<const std::uint8_t, kScalarBytes> bytes) noexcept {
  // bytes - L borrows out of the top byte exactly when bytes < L; no branch on the bytes' values.
  unsigned borrow = 0;
  for (std::size_t i = 0; i < kScalarBytes; ++i) {
    const unsigned difference = static_cast<unsigned>(bytes[i]) - kGroupOrder[i] - borrow;
    borrow = (difference >> 8) & 1U;
  }
  if (borrow == 0) return std::nullopt;
  Scalar scalar = ScalarAccess::empty();
  std::copy(bytes.begin(), bytes.end(), ScalarAccess::bytes(scalar).begin());
  return scalar;
}

Scalar multiply_add(const Scalar& a, const Scalar& b, const Scalar& c) noexcept {
  ensure_sodium_initialised();
  const Scalar product = scalar_multiply(a, b);
  // Both operands are below L, the input range scalar_add handles correctly.
  Scalar sum = ScalarAccess::empty();
  crypto_core_ed25519_scalar_add(ScalarAccess::bytes(sum).data(), product.bytes().data(), c.bytes().data());
  return sum;
}

std::optional<Point> Point::decode(std::span<const std::uint8_t, kPointBytes> encoding) noexcept {
  const std::optional<PrimeField> field = PrimeField::make();
  if (!field || !is_valid_encoding(*field, encoding)) return std::nullopt;
  PointEncoding canonical{};
  std::copy(encoding.begin(), encoding.end(), canonical.begin());
  return Point(canonical);
}

Point Point::identity() noexcept {
  return Point(kIdentityEncoding);
}

Point Point::base() noexcept {
  return Point(kBaseEncoding);
}

Point base_multiply(const Scalar& scalar) noexcept {
  ensure_sodium_initialised();
  // libsodium refuses the zero scalar (whose product is the identity); a Scalar is below L, so no other
  // scalar gives the identity. The test is constant time and the rare branch reveals only that.
  if (is_zero_scalar(scalar)) return Point::identity();
  PointEncoding product{};
  [[maybe_unused]] const int status = crypto_scalarmult_ed25519_base_noclamp(product.data(), scalar.bytes().data());
  return PointAccess::from_library(product);
}

std::optional<Point> multiply(const Scalar& scalar, const Point& point) noexcept {
  ensure_sodium_initialised();
  // The group is the product of the subgroup of order L and the torsion subgroup of order 8:
  // point = P' + T with P' = (1/8 mod L) * 8 * point, and scalar * T = (scalar mod 8) * T.
  const std::uint8_t scalar_mod_eight = scalar.bytes()[0] & 7U;
  const Point eight_times = times_eight(point);
  if (eight_times == Point::identity()) return small_multiple(scalar_mod_eight, point);

  const Scalar eight_inverse = scalar_eight_inverse();
  const std::optional<Point> prime_order_part = prime_order_multiply(eight_inverse, eight_times);
  const std::optional<Point> prime_order_product =
      prime_order_multiply(scalar_multiply(scalar, eight_inverse), eight_times);
  if (!prime_order_part || !prime_order_product) return std::nullopt;
  const Point torsion_part = library_subtract(point, *prime_order_part);
  return library_add(*prime_order_product, small_multiple(scalar_mod_eight, torsion_part));
}

std::optional<Point> double_scalar_multiply(const Scalar& a, const Scalar& b, const Point& point) noexcept {
  const std::optional<Point> b_times_point = multiply(b, point);
  if (!b_times_point) return std::nullopt;
  return library_add(base_multiply(a), *b_times_point);
}

Point add(const Point& p, const Point& q) noexcept {
  ensure_sodium_initialised();
  return library_add(p, q);
}

// Flipping the sign bit is wrong for the two points with x = 0, which are their own negatives; the
// library's subtraction from the identity handles them.
Point negate(const Point& point) noexcept {
  ensure_sodium_initialised();
  return library_subtract(Point::identity(), point);
}

bool has_small_order(const Point& point) noexcept {
  ensure_sodium_initialised();
  return times_eight(point) == Point::identity();
}

std::optional<Point> from_montgomery_u(std::span<const std::uint8_t, kPointBytes> u, bool x_is_negative) noexcept {
  const std::optional<PrimeField> field = PrimeField::make();
  if (!field) return std::nullopt;
  PointEncoding u_bytes{};
  std::copy(u.begin(), u.end(), u_bytes.begin());
  u_bytes[kPointBytes - 1] &= static_cast<std::uint8_t>(~kSignBit);

  const Bignum u_unreduced = field->from_little_endian(u_bytes);
  const Bignum u_value(BN_new());
  const Bignum one = field->from_word(1);
  const Bignum numerator(BN_new());
  const Bignum denominator(BN_new());
  if (!u_unreduced || !u_value || !one || !numerator || !denominator || !field->reduce(*u_value, *u_unreduced) ||
      !field->subtract(*numerator, *u_value, *one) || !field->add(*denominator, *u_value, *one)) {
    return std::nullopt;
  }
  if (BN_is_zero(denominator.get())) return std::nullopt;  // u = -1
  PointEncoding encoding{};
  if (!field->divide(*numerator, *numerator, *denominator) || !field->to_little_endian(*numerator, encoding)) {
    return std::nullopt;
  }
  if (x_is_negative) encoding[kPointBytes - 1] |= kSignBit;
  return Point::decode(encoding);
}

}  // namespace qor_zelvar_platform::ed25519_group
