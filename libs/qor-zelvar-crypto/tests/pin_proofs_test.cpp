/*
 * Checks PIN key derivation, unseal proofs and verifiers by working out each expected value with
 * direct OpenSSL or libsodium calls and comparing it with the library's result. The helpers at the
 * top make random inputs and reference values, and the tests send the same input down both routes.
 * Most inputs are random on each run, so there are no stored vectors to compare a failure with.
 * The salted proof test takes its PIN key from the library itself, so only the PinKey tests tie
 * that key to Argon2id.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <array>
#include <string>
#include <vector>

#include "qor_zelvar_crypto/envelope/proofs.hpp"
#include "qor_zelvar_crypto/rendezvous.hpp"
#include "qor_zelvar_platform/random.hpp"
#include "qor_zelvar_platform/secret.hpp"

namespace qor_zelvar_crypto {
namespace {

using qor_zelvar_platform::secret::ct_equal;
using Bytes = std::vector<std::uint8_t>;
using Salt = std::array<std::uint8_t, 16>;
using Bundle = std::array<std::uint8_t, 96>;

template <std::size_t N>
std::array<std::uint8_t, N> random_array() {
  std::array<std::uint8_t, N> out{};
  // EXPECT rather than ASSERT, because a fatal assertion returns void and does not compile in a
  // function that returns an array. A failed fill therefore fails the test but lets it run on.
  EXPECT_TRUE(qor_zelvar_platform::random::fill_random(out).has_value());
  return out;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const auto b : bytes) {
    // High nibble first and in lower case, so 0xAF becomes "af".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::string upper(std::string text) {
  // Without the cast to unsigned char, a negative char would make std::toupper undefined.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

Bytes sha256_of(std::string_view label, std::span<const std::uint8_t> data) {
  // Label and data are joined with no separator or length between them, so callers put the closing
  // colon in the label.
  Bytes input(label.begin(), label.end());
  input.insert(input.end(), data.begin(), data.end());
  Bytes out(32);
  SHA256(input.data(), input.size(), out.data());
  return out;
}

// Proof key and HMAC written out on OpenSSL one-shots: HKDF with no salt, info "Qor-Zelvar-v2-AuthBase".
std::string reference_proof(const Bundle& bundle, std::span<const std::uint8_t> message) {
  // HKDF treats an absent salt as one hash length of zeros, which is 32 bytes for SHA-256. It keys
  // the extract step, with the bundle as input and prk as output.
  const std::array<std::uint8_t, 32> zero_salt{};
  std::array<std::uint8_t, 32> prk{}, key{}, proof{};
  unsigned len = 0;
  HMAC(EVP_sha256(), zero_salt.data(), 32, bundle.data(), bundle.size(), prk.data(), &len);
  std::string info = "Qor-Zelvar-v2-AuthBase";
  // The block counter of HKDF's expand step. The 32 bytes wanted are exactly one SHA-256 output,
  // so this first block is the whole key and no second round follows.
  info.push_back('\x01');
  HMAC(EVP_sha256(), prk.data(), 32, reinterpret_cast<const unsigned char*>(info.data()), info.size(), key.data(), &len);
  HMAC(EVP_sha256(), key.data(), 32, message.data(), message.size(), proof.data(), &len);
  return hex(proof);
}

TEST(PinKey, TrimsWhiteSpaceAndIsDeterministicPerSalt) {
  const Salt salt = random_array<16>();
  auto plain = rendezvous::derive_pin_key_owasp("1234", salt);
  auto padded = rendezvous::derive_pin_key_owasp("  1234  ", salt);
  auto again = rendezvous::derive_pin_key_owasp("1234", salt);
  ASSERT_TRUE(plain && padded && again);
  EXPECT_TRUE(ct_equal(plain->span(), padded->span()));
  EXPECT_TRUE(ct_equal(plain->span(), again->span()));
  Salt other = salt;
  // One flipped bit in the last salt byte must change the key, which shows that the salt is used
  // to its end.
  other[15] ^= 1;
  auto changed = rendezvous::derive_pin_key_owasp("1234", other);
  ASSERT_TRUE(changed.has_value());
  EXPECT_FALSE(ct_equal(plain->span(), changed->span()));
}

TEST(PinKey, IsArgon2idWithTheInteractiveProfile) {
  const Salt salt = random_array<16>();
  // The outer blanks must go and the inner one must stay, because the reference below hashes
  // "correct horse".
  auto key = rendezvous::derive_pin_key_owasp(" correct horse ", salt);
  ASSERT_TRUE(key.has_value());
  // sodium_init returns 1 when the library is already initialised, so only a negative result
  // counts as failure.
  ASSERT_EQ(sodium_init() < 0, false);
  std::array<unsigned char, 32> expected{};
  const std::string password = "correct horse";
  // Two passes over 19456 KiB; libsodium takes the memory limit in bytes, hence the factor 1024.
  ASSERT_EQ(crypto_pwhash_argon2id(expected.data(), expected.size(), password.data(), password.size(), salt.data(), 2,
                                   19456 * 1024, crypto_pwhash_argon2id_ALG_ARGON2ID13),
            0);
  EXPECT_TRUE(ct_equal(key->span(), expected));
}

struct PinLengthCase {
  std::string pin;
  bool accepted;
};

class PinKeyLength : public ::testing::TestWithParam<PinLengthCase> {};

TEST_P(PinKeyLength, CountsTrimmedUtf8Bytes) {
  const Salt salt{};
  auto key = rendezvous::derive_pin_key_owasp(GetParam().pin, salt);
  EXPECT_EQ(key.has_value(), GetParam().accepted);
  if (!key) {
    EXPECT_EQ(to_string(key.error()), "invalid rendezvous code format");
  }
}

std::string repeat(const std::string& unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, PinKeyLength,
                         ::testing::Values(PinLengthCase{"123", false}, PinLengthCase{"1234", true},
                                           PinLengthCase{"  123  ", false}, PinLengthCase{"", false},
                                           PinLengthCase{" \t\u3000 ", false}, PinLengthCase{repeat("a", 64), true},
                                           PinLengthCase{repeat("a", 65), false},
                                           PinLengthCase{repeat("\u00e9", 2), true},
                                           PinLengthCase{repeat("\u00e9", 32), true},
                                           PinLengthCase{repeat("\u00e9", 33), false}));

TEST(UnsealProof, WithoutSaltIgnoresThePinAndMatchesTheDefinition) {
  const Bundle bundle = random_array<96>();
  // 13 is the length of the text without its terminating null, which must not enter the HMAC.
  const std::string expected = reference_proof(bundle, std::span(reinterpret_cast<const std::uint8_t*>("unseal:no-pin"), 13));
  for (const std::optional<std::string_view> pin : {std::optional<std::string_view>{}, std::optional<std::string_view>{"1234"},
                                                    std::optional<std::string_view>{""}}) {
    auto proof = envelope::derive_client_auth_proof_hex(bundle, std::nullopt, pin);
    ASSERT_TRUE(proof.has_value());
    EXPECT_EQ(*proof, expected);
  }
}

TEST(UnsealProof, WithSaltHashesThePinKeyOfTheTrimmedPin) {
  const Bundle bundle = random_array<96>();
  const Salt salt = random_array<16>();
  auto pin_key = rendezvous::derive_pin_key_owasp("4321", salt);
  ASSERT_TRUE(pin_key.has_value());
  // The message is the prefix followed by the raw key bytes, not their hex form.
  Bytes message{'p', 'i', 'n', ':'};
  message.insert(message.end(), pin_key->span().begin(), pin_key->span().end());
  const std::string expected = reference_proof(bundle, message);
  EXPECT_EQ(envelope::derive_client_auth_proof_hex(bundle, salt, "4321").value(), expected);
  EXPECT_EQ(envelope::derive_client_auth_proof_hex(bundle, salt, " 4321\n").value(), expected);
}

// A blank PIN must give the same error as a missing one, although the key derivation reports an
// empty PIN as a format error. Only a PIN with some text left after trimming, such as "123", gets
// the format error here.
TEST(UnsealProof, WithSaltRefusesMissingBlankAndShortPins) {
  const Bundle bundle = random_array<96>();
  const Salt salt = random_array<16>();
  EXPECT_EQ(envelope::derive_client_auth_proof_hex(bundle, salt, std::nullopt).error(), CryptoError::AeadAuthentication);
  EXPECT_EQ(envelope::derive_client_auth_proof_hex(bundle, salt, "   ").error(), CryptoError::AeadAuthentication);
  EXPECT_EQ(envelope::derive_client_auth_proof_hex(bundle, salt, "123").error(), CryptoError::InvalidRendezvousCode);
}

TEST(Verifier, HashesTheDecodedProofWhateverItsCase) {
  const auto proof_bytes = random_array<32>();
  const std::string proof = hex(proof_bytes);
  const std::string expected = hex(sha256_of("Qor-Zelvar-v2-Verifier:", proof_bytes));
  for (const std::string& text : {proof, upper(proof), "  " + proof + "\n"}) {
    auto verifier = envelope::compute_verifier_from_proof_hex(text);
    ASSERT_TRUE(verifier.has_value()) << text;
    EXPECT_EQ(*verifier, expected);
  }
}

TEST(Verifier, RefusesEverythingButSixtyFourHexDigits) {
  const std::string proof = hex(random_array<32>());
  std::string bad_digit = proof;
  bad_digit[7] = 'g';
  // Replacing the first two digits with "0x" keeps the length at 64, so that case can only be
  // refused for its characters, not its size.
  for (const std::string& text : {proof.substr(0, 63), proof + "0", "0x" + proof.substr(2), bad_digit, std::string()}) {
    EXPECT_EQ(envelope::compute_verifier_from_proof_hex(text).error(), CryptoError::AeadAuthentication) << text;
    EXPECT_EQ(envelope::compute_panic_verifier_hex(text).error(), CryptoError::AeadAuthentication) << text;
  }
}

TEST(PanicVerifier, HashesTheLowerCasedDigitsAsText) {
  const std::string token = hex(random_array<32>());
  // The hash covers the 64 characters of the token, not the 32 bytes they stand for. Upper-case
  // input therefore matches only if it is lower-cased before hashing.
  const std::string expected =
      hex(sha256_of("Qor-Zelvar-v2-PanicVerifier:", std::span(reinterpret_cast<const std::uint8_t*>(token.data()), 64)));
  EXPECT_EQ(envelope::compute_panic_verifier_hex(token).value(), expected);
  EXPECT_EQ(envelope::compute_panic_verifier_hex(upper(token)).value(), expected);
  EXPECT_NE(envelope::compute_verifier_from_proof_hex(token).value(), expected);
}

}  // namespace
}  // namespace qor_zelvar_crypto
