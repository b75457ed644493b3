/*
 * Checks Ed25519 scalar and point arithmetic against independent sources: OpenSSL BIGNUM for
 * integers modulo the group order, libsodium for point decoding and curve conversion, and RFC 8032
 * and Wycheproof vectors for keys, signatures and Montgomery coordinates. Integers and encodings
 * travel between these sides as little-endian byte arrays, which the helpers at the top convert.
 * Exact multiples of points are recomputed by a plain double-and-add loop. Random inputs come from
 * generators with a fixed seed per test, mixed with hand-picked edge values. Tests that call
 * libsodium directly run sodium_init() first.
 */
#include "qor_zelvar_platform/ed25519_group.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "qor_zelvar_platform/hex.hpp"
#include "qor_zelvar_platform/sha2.hpp"
#include "qor_zelvar_platform/x25519.hpp"
#include "vectors.hpp"

namespace {

namespace group = qor_zelvar_platform::ed25519_group;
namespace sha2 = qor_zelvar_platform::sha2;
namespace x25519 = qor_zelvar_platform::x25519;
using group::Point;
using group::Scalar;

using Bytes32 = std::array<std::uint8_t, 32>;
using Bytes64 = std::array<std::uint8_t, 64>;

// ---- OpenSSL BIGNUM as the reference for integer arithmetic -------------------------------------------

struct BignumFree {
  void operator()(BIGNUM* number) const { BN_free(number); }
};
struct BignumContextFree {
  void operator()(BN_CTX* context) const { BN_CTX_free(context); }
};
using Bignum = std::unique_ptr<BIGNUM, BignumFree>;

// With a null third argument BN_lebin2bn allocates a new number, which the returned pointer then
// owns.
Bignum from_little_endian(std::span<const std::uint8_t> bytes) {
  return Bignum(BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

Bytes32 to_little_endian(const BIGNUM& number) {
  Bytes32 out{};
  // The output is padded to exactly 32 bytes, so 1 becomes 01 followed by 31 zero bytes. A number
  // that needs more than 32 bytes makes the call return -1 and fails the expectation.
  EXPECT_EQ(BN_bn2lebinpad(&number, out.data(), 32), 32);
  return out;
}

Bignum from_decimal(const char* text) {
  BIGNUM* number = nullptr;
  // A null pointer makes BN_dec2bn allocate the number; it returns the count of digits parsed, so
  // 0 means failure.
  EXPECT_GT(BN_dec2bn(&number, text), 0);
  return Bignum(number);
}

const Bignum& group_order() {
  // Parsed once, on first use, and then shared. Being local to the function, it does not depend on
  // the initialization order of other globals.
  static const Bignum order = from_decimal(
      "7237005577332262213973186563042994240857116359379907606001950938285454250989");  // 2^252 + 27742...493
  return order;
}

const Bignum& field_prime() {
  static const Bignum prime =
      from_decimal("57896044618658097711785492504343953926634992332820282019728792003956564819949");  // 2^255 - 19
  return prime;
}

// value mod modulus by BIGNUM.
Bytes32 reference_mod(std::span<const std::uint8_t> value, const BIGNUM& modulus) {
  std::unique_ptr<BN_CTX, BignumContextFree> context(BN_CTX_new());
  const Bignum number = from_little_endian(value);
  Bignum result(BN_new());
  // BN_nnmod gives a result from 0 to modulus - 1, so even a 64-byte value comes back in a size
  // that fits 32 bytes.
  EXPECT_EQ(BN_nnmod(result.get(), number.get(), &modulus, context.get()), 1);
  return to_little_endian(*result);
}

// Computes (a * b + c) mod the group order in full-width integers and reduces once at the end, so
// no intermediate step depends on how the tested code reduces.
Bytes32 reference_multiply_add(const Bytes32& a, const Bytes32& b, const Bytes32& c) {
  std::unique_ptr<BN_CTX, BignumContextFree> context(BN_CTX_new());
  const Bignum x = from_little_endian(a);
  const Bignum y = from_little_endian(b);
  const Bignum z = from_little_endian(c);
  Bignum result(BN_new());
  EXPECT_EQ(BN_mul(result.get(), x.get(), y.get(), context.get()), 1);
  EXPECT_EQ(BN_add(result.get(), result.get(), z.get()), 1);
  EXPECT_EQ(BN_nnmod(result.get(), result.get(), group_order().get(), context.get()), 1);
  return to_little_endian(*result);
}

// Returns the group order L plus a small offset. order_plus(-1) is the largest canonical scalar
// and stands for -1 modulo L; order_plus(0) is the smallest integer that must be refused as
// canonical. BN_ULONG is unsigned, so a negative offset goes through subtraction.
Bytes32 order_plus(int offset) {
  Bignum value(BN_dup(group_order().get()));
  if (offset >= 0) {
    EXPECT_EQ(BN_add_word(value.get(), static_cast<BN_ULONG>(offset)), 1);
  } else {
    EXPECT_EQ(BN_sub_word(value.get(), static_cast<BN_ULONG>(-offset)), 1);
  }
  return to_little_endian(*value);
}

// ---- Inputs ---------------------------------------------------------------------------------------------

template <std::size_t N>
std::array<std::uint8_t, N> random_bytes(std::mt19937_64& generator) {
  std::array<std::uint8_t, N> bytes{};
  // The distribution runs over int because the standard does not allow uint8_t here. Its mapping
  // from generator output to values is left to the library, so a seed repeats the same inputs on
  // one standard library but not necessarily on another.
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(byte(generator));
  return bytes;
}

Bytes32 bytes32(std::string_view hex) {
  Bytes32 out{};
  const auto decoded = qz_test::unhex(hex);
  // EXPECT rather than ASSERT, since ASSERT can only return from a void function. After a wrong
  // length the copy below is capped at 32 bytes and the rest of the array stays zero.
  EXPECT_EQ(decoded.size(), 32U) << hex;
  std::copy_n(decoded.begin(), std::min<std::size_t>(decoded.size(), 32), out.begin());
  return out;
}

Bytes32 copy_of(const Scalar& scalar) {
  Bytes32 out{};
  std::ranges::copy(scalar.bytes(), out.begin());
  return out;
}

// For bytes known to be below the group order. A refused value records a failure and zero is
// returned, so the calling test can carry on without an empty optional.
Scalar scalar_from(const Bytes32& bytes) {
  auto scalar = group::decode_canonical_scalar(bytes);
  EXPECT_TRUE(scalar.has_value()) << qor_zelvar_platform::hex::encode(bytes);
  return scalar ? std::move(*scalar) : group::reduce(Bytes32{});
}

Scalar small_scalar(std::uint8_t value) {
  Bytes32 bytes{};
  // Scalars are little-endian, so the first byte holds the whole value.
  bytes[0] = value;
  return scalar_from(bytes);
}

Point point_from(std::string_view hex) {
  const auto point = Point::decode(bytes32(hex));
  EXPECT_TRUE(point.has_value()) << hex;
  return point.value_or(Point::identity());
}

// Edwards25519 points of small order as listed in the EdDSA literature (canonical encodings only):
// orders 1, 2, 4, 4, 8, 8, 8, 8.
constexpr std::array kSmallOrderPoints{
    "0100000000000000000000000000000000000000000000000000000000000000",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0000000000000000000000000000000000000000000000000000000000000080",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
};
// The fifth entry of the table above. Added to a point of prime order it gives a point with a
// torsion component.
constexpr const char* kOrderEightPoint = "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a";

// scalar * point by double-and-add on addition alone: an independent route to the exact multiple.
Point double_and_add(const Bytes32& scalar, const Point& point) {
  Point result = Point::identity();
  // Goes from the highest bit down and doubles before each conditional addition. For 5, binary
  // 101, the result stays the identity through the leading zeros, then becomes P, 2P and 4P + P.
  // Bit 255 is the top bit of byte 31. The scalar is used as a plain integer and never reduced.
  for (int bit = 255; bit >= 0; --bit) {
    result = group::add(result, result);
    if ((scalar[static_cast<std::size_t>(bit / 8)] >> (bit % 8)) & 1U) result = group::add(result, point);
  }
  return result;
}

// A point of the prime-order subgroup, one with a torsion component, and one of small order.
std::vector<Point> sample_points(std::mt19937_64& generator) {
  // Yields 1 + 4 * 2 + 8 = 17 points. Multiples of the base have no torsion component, so each one
  // is also stored with an order-eight point added.
  std::vector<Point> points{Point::base()};
  for (int i = 0; i < 4; ++i) {
    const Point prime_order = group::base_multiply(group::reduce_wide(random_bytes<64>(generator)));
    points.push_back(prime_order);
    points.push_back(group::add(prime_order, point_from(kOrderEightPoint)));
  }
  for (const char* hex : kSmallOrderPoints) points.push_back(point_from(hex));
  return points;
}

// RFC 8032 section 5.1.7 (without the cofactor) on the group operations; the library has no verifier.
bool verify_ed25519(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature) {
  // The lengths come first because taking a fixed 32-byte part of a shorter span is undefined
  // behavior.
  if (public_key.size() != 32 || signature.size() != 64) return false;
  const auto a = Point::decode(public_key.first<32>());
  // The second half of the signature is S. A value at or above the group order is refused, so
  // adding the order to a valid S does not give a second accepted signature.
  const auto s = group::decode_canonical_scalar(signature.subspan<32, 32>());
  if (!a || !s) return false;
  // The hash input is R, the public key and the message, in this order; its 64-byte digest is
  // reduced to the scalar h.
  std::vector<std::uint8_t> hashed(signature.begin(), signature.begin() + 32);
  hashed.insert(hashed.end(), public_key.begin(), public_key.end());
  hashed.insert(hashed.end(), message.begin(), message.end());
  const Scalar h = group::reduce_wide(sha2::sha512(hashed));
  // A valid signature satisfies S*B = R + h*A, so S*B + h*(-A) must give R. The comparison is on
  // encoded bytes, and R itself is never decoded; an encoding of R that differs from the computed
  // one fails.
  const auto r = group::double_scalar_multiply(*s, h, group::negate(*a));
  return r && std::ranges::equal(r->encoding(), signature.first<32>());
}

// ---- Scalars --------------------------------------------------------------------------------------------

TEST(Ed25519Scalars, WideReductionMatchesBignumOnRandomAndEdgeIntegers) {
  std::mt19937_64 generator(1);
  std::vector<Bytes64> inputs{Bytes64{}};
  Bytes64 all_ones{};
  all_ones.fill(0xff);
  inputs.push_back(all_ones);
  for (const int offset : {-1, 0, 1}) {
    Bytes64 near_order{};
    // Fills the low 32 bytes and leaves the high half zero, so the integers are L - 1, L and L + 1
    // and must reduce to L - 1, 0 and 1.
    std::ranges::copy(order_plus(offset), near_order.begin());
    inputs.push_back(near_order);
  }
  for (int i = 0; i < 200; ++i) inputs.push_back(random_bytes<64>(generator));
  for (const auto& input : inputs) {
    EXPECT_EQ(copy_of(group::reduce_wide(input)), reference_mod(input, *group_order()))
        << qor_zelvar_platform::hex::encode(input);
  }
}

TEST(Ed25519Scalars, NarrowReductionUsesAllTwoHundredFiftySixBits) {
  std::mt19937_64 generator(2);
  Bytes32 all_ones{};
  all_ones.fill(0xff);
  Bytes32 top_bit{};
  // Sets bit 255 alone, which is lost if the top bit is masked off as in a point encoding or an
  // X25519 coordinate.
  top_bit[31] = 0x80;
  std::vector<Bytes32> inputs{all_ones, top_bit, order_plus(0), order_plus(-1), order_plus(1)};
  for (int i = 0; i < 200; ++i) inputs.push_back(random_bytes<32>(generator));
  for (const auto& input : inputs) {
    EXPECT_EQ(copy_of(group::reduce(input)), reference_mod(input, *group_order()))
        << qor_zelvar_platform::hex::encode(input);
  }
}

TEST(Ed25519Scalars, CanonicalDecodingAcceptsExactlyTheIntegersBelowTheOrder) {
  std::mt19937_64 generator(3);
  Bytes32 two_to_253{};
  // Byte 31 starts at bit 248, and 0x20 is bit 5 of it: 248 + 5 = 253.
  two_to_253[31] = 0x20;
  Bytes32 all_ones{};
  all_ones.fill(0xff);
  std::vector<Bytes32> inputs{Bytes32{}, order_plus(-1), order_plus(0), order_plus(1), two_to_253, all_ones};
  for (int i = 0; i < 300; ++i) {
    auto bytes = random_bytes<32>(generator);
    // Keeps 253 bits. Since L is just above 2^252, about half of these values are canonical;
    // without the mask it would be about one in sixteen.
    bytes[31] &= 0x1f;  // mostly around L, on both sides
    inputs.push_back(bytes);
  }
  for (const auto& input : inputs) {
    const bool below_order = BN_cmp(from_little_endian(input).get(), group_order().get()) < 0;
    const auto scalar = group::decode_canonical_scalar(input);
    ASSERT_EQ(scalar.has_value(), below_order) << qor_zelvar_platform::hex::encode(input);
    if (scalar) {
      // An accepted scalar must keep its bytes unchanged, which also shows that decoding does not
      // reduce.
      EXPECT_EQ(copy_of(*scalar), input);
    }
  }
}

TEST(Ed25519Scalars, MultiplyAddMatchesBignum) {
  std::mt19937_64 generator(4);
  std::vector<Bytes32> values{Bytes32{}, order_plus(-1), order_plus(-2)};
  for (int i = 0; i < 30; ++i) values.push_back(copy_of(group::reduce_wide(random_bytes<64>(generator))));
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto& a = values[i];
    // There are 33 values, and neither 7 nor 5 shares a factor with 33, so each value appears once
    // as b and once as c. For i = 1 the operands are values 1, 8 and 7.
    const auto& b = values[(i * 7 + 1) % values.size()];
    const auto& c = values[(i * 5 + 2) % values.size()];
    EXPECT_EQ(copy_of(group::multiply_add(scalar_from(a), scalar_from(b), scalar_from(c))),
              reference_multiply_add(a, b, c));
  }
}

// ---- Points ---------------------------------------------------------------------------------------------

TEST(Ed25519Points, BaseMultiplicationGivesTheRfc8032PublicKeys) {
  const auto file = qz_test::load_vector_json("rfc8032_ed25519.json");
  for (const auto& test : file["tests"]) {
    const auto seed = qz_test::unhex(test["secretKey"].get<std::string>());
    auto h = sha2::sha512(seed);
    // RFC 8032 clamping: clears the three lowest bits and bit 255, and sets bit 254.
    h[0] &= 0xf8;
    h[31] &= 0x7f;
    h[31] |= 0x40;
    // The clamped integer is at least 2^254 and so above L. Reducing it is harmless here because
    // the base point has order L, so the multiple stays the same.
    const Point a = group::base_multiply(group::reduce(std::span(h).first<32>()));
    EXPECT_EQ(qor_zelvar_platform::hex::encode(a.encoding()), test["publicKey"].get<std::string>()) << test["name"];
  }
}

TEST(Ed25519Points, BaseMultiplicationOfZeroOneAndMinusOne) {
  EXPECT_EQ(group::base_multiply(small_scalar(0)), Point::identity());
  EXPECT_EQ(group::base_multiply(small_scalar(1)), Point::base());
  // L - 1 is -1 modulo L, so this multiple of the base is its negative.
  EXPECT_EQ(group::base_multiply(scalar_from(order_plus(-1))), group::negate(Point::base()));
}

// One row of the decoding table. For a valid row the hex text is also the expected re-encoding, so
// it has to be lowercase and canonical.
struct EncodingCase {
  const char* name;
  const char* hex;
  bool valid;
};

class Ed25519PointDecoding : public testing::TestWithParam<EncodingCase> {};

TEST_P(Ed25519PointDecoding, FollowsTheRfc8032DecodingRules) {
  const auto decoded = Point::decode(bytes32(GetParam().hex));
  ASSERT_EQ(decoded.has_value(), GetParam().valid);
  if (decoded) {
    EXPECT_EQ(qor_zelvar_platform::hex::encode(decoded->encoding()), GetParam().hex);
  }
}

// The refused rows are of two kinds. With x = 0 the sign bit must be clear, so the first two set
// it on y = 1 and y = -1. The others hold a y of at least p: edff...7f is p = 2^255 - 19, and p +
// 1 would reduce to the identity's y = 1. The lambda uses the name field as the test name, so
// names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, Ed25519PointDecoding,
    testing::Values(
        EncodingCase{"identity", "0100000000000000000000000000000000000000000000000000000000000000", true},
        EncodingCase{"base", "5866666666666666666666666666666666666666666666666666666666666666", true},
        EncodingCase{"order_two", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},
        EncodingCase{"order_eight", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85", true},
        EncodingCase{"identity_with_negative_zero_x",
                     "0100000000000000000000000000000000000000000000000000000000000080", false},
        EncodingCase{"order_two_with_negative_zero_x",
                     "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
        EncodingCase{"y_equal_to_p", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
        EncodingCase{"y_p_plus_one_unreduced_identity",
                     "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
        EncodingCase{"y_all_ones", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false}),
    [](const auto& info) { return std::string(info.param.name); });

// libsodium's own decoder, reached through point addition with the identity, decides which random y
// values have an x; it accepts unreduced y, which random 255-bit values below p never are.
TEST(Ed25519Points, DecodingAgreesWithLibsodiumOnRandomEncodings) {
  ASSERT_GE(sodium_init(), 0);
  std::mt19937_64 generator(5);
  const Bytes32 identity = Point::identity().encoding();
  int accepted = 0;
  for (int i = 0; i < 1000; ++i) {
    const auto encoding = random_bytes<32>(generator);
    Bytes32 reencoded{};
    // The library call returns 0 when both inputs decode. Adding the identity leaves the point
    // unchanged, so the output is libsodium's own encoding of it, compared below.
    const bool library_accepts = crypto_core_ed25519_add(reencoded.data(), encoding.data(), identity.data()) == 0;
    const auto decoded = Point::decode(encoding);
    ASSERT_EQ(decoded.has_value(), library_accepts) << qor_zelvar_platform::hex::encode(encoding);
    if (decoded) {
      EXPECT_EQ(decoded->encoding(), reencoded);
      ++accepted;
    }
  }
  // With 1000 samples at one half the expected count is 500 and the standard deviation about 16,
  // so the bounds lie more than nine deviations away. They catch a pair of decoders that agree by
  // accepting or refusing nearly everything.
  EXPECT_GT(accepted, 350);  // about half of all y have an x
  EXPECT_LT(accepted, 650);
}

TEST(Ed25519Points, SmallOrderTestSeparatesTorsionFromMixedAndPrimeOrder) {
  for (const char* hex : kSmallOrderPoints) EXPECT_TRUE(group::has_small_order(point_from(hex))) << hex;
  std::mt19937_64 generator(6);
  for (int i = 0; i < 5; ++i) {
    const Point prime_order = group::base_multiply(group::reduce_wide(random_bytes<64>(generator)));
    EXPECT_FALSE(group::has_small_order(prime_order));
    // The sum has order 8 * L: multiplying by eight removes its torsion part but not its
    // prime-order part.
    EXPECT_FALSE(group::has_small_order(group::add(prime_order, point_from(kOrderEightPoint))));
  }
}

TEST(Ed25519Points, MultiplicationIsTheExactIntegerMultipleForEveryKindOfPoint) {
  std::mt19937_64 generator(7);
  // L - 1 exposes a shortcut that treats it as -1. L leaves 5 modulo 8, so for a point T of order
  // eight (L - 1)T is 4T, not -T. The scalar 8 cancels every small-order point, while 7 turns T
  // into -T.
  std::vector<Bytes32> scalars{Bytes32{}, order_plus(-1), copy_of(small_scalar(1)), copy_of(small_scalar(7)),
                               copy_of(small_scalar(8))};
  for (int i = 0; i < 4; ++i) scalars.push_back(copy_of(group::reduce_wide(random_bytes<64>(generator))));
  for (const Point& point : sample_points(generator)) {
    for (const Bytes32& scalar : scalars) {
      const auto product = group::multiply(scalar_from(scalar), point);
      // Some of these products are the identity, for example with scalar zero, and they must still
      // come back as a value.
      ASSERT_TRUE(product.has_value());
      EXPECT_EQ(*product, double_and_add(scalar, point))
          << qor_zelvar_platform::hex::encode(scalar) << " * " << qor_zelvar_platform::hex::encode(point.encoding());
    }
  }
}

TEST(Ed25519Points, NegationIsTheAdditiveInverseAndFlipsOnlyTheSignOfX) {
  std::mt19937_64 generator(8);
  for (const Point& point : sample_points(generator)) {
    const Point negated = group::negate(point);
    EXPECT_EQ(group::add(point, negated), Point::identity());
    auto flipped = point.encoding();
    // The sign of x is the top bit of the last byte; the other 255 bits hold y, which negation
    // leaves alone.
    flipped[31] ^= 0x80;
    // Just (0, 1) and (0, -1) have x = 0. Each is its own negative, and setting the sign bit would
    // give an encoding that does not decode.
    const bool x_is_zero = point == Point::identity() || point == point_from(kSmallOrderPoints[1]);
    EXPECT_EQ(negated.encoding(), x_is_zero ? point.encoding() : flipped);
  }
}

TEST(Ed25519Points, RfcAndWycheproofSignaturesDecideTheDoubleScalarMultiplication) {
  const auto rfc = qz_test::load_vector_json("rfc8032_ed25519.json");
  for (const auto& test : rfc["tests"]) {
    EXPECT_TRUE(verify_ed25519(qz_test::unhex(test["publicKey"].get<std::string>()),
                               qz_test::unhex(test["message"].get<std::string>()),
                               qz_test::unhex(test["signature"].get<std::string>())))
        << test["name"];
  }

  const auto file = qz_test::load_vector_json("wycheproof_ed25519_test.json");
  std::size_t checked = 0;
  for (const auto& group : file["testGroups"]) {
    const auto public_key = qz_test::unhex(group["publicKey"]["pk"].get<std::string>());
    for (const auto& test : group["tests"]) {
      const std::string result = test["result"].get<std::string>();
      // The comparison below knows only valid and anything else, so a third verdict in the vectors
      // has to stop the test instead of being counted as invalid.
      ASSERT_NE(result, "acceptable") << "tcId " << test["tcId"];
      const bool verified = verify_ed25519(public_key, qz_test::unhex(test["msg"].get<std::string>()),
                                           qz_test::unhex(test["sig"].get<std::string>()));
      EXPECT_EQ(verified, result == "valid") << "tcId " << test["tcId"] << " " << test["comment"];
      ++checked;
    }
  }
  // Guards against a loop that silently skips groups or cases.
  EXPECT_EQ(checked, file["numberOfTests"].get<std::size_t>());
}

// ---- Montgomery to Edwards ------------------------------------------------------------------------------

TEST(Ed25519Montgomery, X25519PublicKeysMapToTheEdwardsPublicKeysOfTheSameSecret) {
  ASSERT_GE(sodium_init(), 0);
  std::mt19937_64 generator(9);
  for (int i = 0; i < 50; ++i) {
    auto secret_key = random_bytes<32>(generator);
    // Clamped up front so that both sides multiply by the same integer. X25519 clamps its scalar
    // itself, which changes nothing on a clamped key, whereas the Edwards side uses the bytes as
    // given.
    secret_key[0] &= 0xf8;
    secret_key[31] &= 0x7f;
    secret_key[31] |= 0x40;
    const x25519::PublicKey u = x25519::public_key(secret_key);
    const Point a = group::base_multiply(group::reduce(secret_key));
    const bool negative = (a.encoding()[31] & 0x80) != 0;

    // A Montgomery u fixes the Edwards y but not the sign of x, so the caller supplies the sign.
    // The wrong choice gives the negated point.
    const auto same_sign = group::from_montgomery_u(u, negative);
    const auto other_sign = group::from_montgomery_u(u, !negative);
    ASSERT_TRUE(same_sign && other_sign);
    EXPECT_EQ(*same_sign, a);
    EXPECT_EQ(*other_sign, group::negate(a));

    Bytes32 back{};
    // The way back drops the sign again, so libsodium must arrive at the original u.
    ASSERT_EQ(crypto_sign_ed25519_pk_to_curve25519(back.data(), same_sign->encoding().data()), 0);
    EXPECT_EQ(back, u);
  }
}

TEST(Ed25519Montgomery, SpecialCoordinates) {
  const Bytes32 nine = bytes32("0900000000000000000000000000000000000000000000000000000000000000");
  // The map is y = (u - 1) / (u + 1). For u = 9 that is 8/10 = 4/5, the y of the base point. The
  // unreduced form further down, f6ff...7f, is 2^255 - 10 = p + 9.
  EXPECT_EQ(group::from_montgomery_u(nine, false), Point::base());
  // The top bit is ignored and an unreduced u counts modulo p, as in X25519.
  EXPECT_EQ(
      group::from_montgomery_u(bytes32("0900000000000000000000000000000000000000000000000000000000000080"), false),
      Point::base());
  EXPECT_EQ(
      group::from_montgomery_u(bytes32("f6ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"), false),
      Point::base());
  // u = -1 has no image; neither has its unreduced form or the same with the top bit set.
  for (const char* minus_one : {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                                "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"}) {
    // For u = -1 the denominator u + 1 is zero, whichever sign is asked for.
    EXPECT_FALSE(group::from_montgomery_u(bytes32(minus_one), false).has_value()) << minus_one;
    EXPECT_FALSE(group::from_montgomery_u(bytes32(minus_one), true).has_value()) << minus_one;
  }
  // u = 0 is the point (0, -1) of order two; its x cannot be negative.
  const auto zero = group::from_montgomery_u(Bytes32{}, false);
  ASSERT_TRUE(zero.has_value());
  // y = (0 - 1) / (0 + 1) = -1, encoded as p - 1.
  EXPECT_EQ(*zero, point_from(kSmallOrderPoints[1]));
  EXPECT_FALSE(group::from_montgomery_u(Bytes32{}, true).has_value());
}

TEST(Ed25519Montgomery, WycheproofTwistPointsHaveNoImageAndCurvePointsHaveBothSigns) {
  const auto file = qz_test::load_vector_json("wycheproof_x25519_test.json");
  std::size_t twist = 0;
  std::size_t curve = 0;
  for (const auto& group_json : file["testGroups"]) {
    for (const auto& test : group_json["tests"]) {
      const Bytes32 u = bytes32(test["public"].get<std::string>());
      const auto& flags = test["flags"];
      const bool on_twist = std::ranges::any_of(flags, [](const auto& flag) { return flag == "Twist"; });
      const auto positive = group::from_montgomery_u(u, false);
      const auto negative = group::from_montgomery_u(u, true);
      // A u on the twist belongs to no point of the curve over this field, so neither sign may
      // produce one.
      if (on_twist) {
        EXPECT_FALSE(positive || negative) << "tcId " << test["tcId"];
        ++twist;
        continue;
      }
      // Repeats the coordinate rules outside the tested code: drop the top bit, then reduce modulo
      // p with BIGNUM. The special cases are thus recognized in unreduced form as well.
      Bytes32 low_bits = u;
      low_bits[31] &= 0x7f;
      const Bytes32 reduced = reference_mod(low_bits, *field_prime());
      if (reduced == Bytes32{}) {
        // With u = 0 the point has x = 0, so it exists for the non-negative sign alone.
        EXPECT_TRUE(positive && !negative) << "tcId " << test["tcId"];
      } else if (reduced == bytes32("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")) {
        EXPECT_FALSE(positive || negative) << "tcId " << test["tcId"];
      } else {
        // For the remaining u both signs give a point, and the two are negatives of each other.
        ASSERT_TRUE(positive && negative) << "tcId " << test["tcId"];
        EXPECT_EQ(*negative, group::negate(*positive)) << "tcId " << test["tcId"];
      }
      ++curve;
    }
  }
  // A fixed count, so that a renamed or missing flag cannot empty the twist branch unnoticed; the
  // sum below confirms that the whole file was visited.
  EXPECT_EQ(twist, 221U);
  EXPECT_EQ(twist + curve, file["numberOfTests"].get<std::size_t>());
}

}  // namespace
