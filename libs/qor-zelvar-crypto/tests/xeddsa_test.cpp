/*
 * Checks signature and key-bundle verification by building inputs that must pass and then changing
 * one thing at a time. A signer made from libsodium scalar, point and hash calls turns random keys
 * and messages into signatures, which go to the verifier as they are or after an alteration. The
 * bundle tests put such signatures around an X25519 and an ML-KEM pre-key, then compare the
 * verified result, or the first error, with the expected one. Because several bundle cases fail
 * more than one check at once, the expected error also pins down the order of the checks. The last
 * tests cover the steps before verification: reading JSON, decoding base64 and stripping type
 * bytes. Generator seeds are constants, and libsodium must be initialised before its functions
 * run, which the suite set-ups do.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "qor_zelvar_crypto/prekey_verify.hpp"
#include "qor_zelvar_platform/base64.hpp"
#include "qor_zelvar_platform/hex.hpp"
#include "qor_zelvar_platform/json.hpp"
#include "qor_zelvar_platform/mlkem.hpp"
#include "vectors.hpp"

namespace {

namespace prekey_verify = qor_zelvar_crypto::prekey_verify;
namespace base64 = qor_zelvar_platform::base64;
using prekey_verify::PreKeyPin;
using prekey_verify::QorZelvarPreKeyBundleResponse;
using qor_zelvar_crypto::CryptoError;

using Bytes = std::vector<std::uint8_t>;
using Bytes32 = std::array<std::uint8_t, 32>;
using Bytes64 = std::array<std::uint8_t, 64>;

// ---- An XEdDSA signer on libsodium's group and hash, independent of the code under test ----------------

Bytes32 reduce64(const Bytes64& wide) {
  // Takes 64 little-endian bytes modulo the group order L. The hash outputs below become scalars
  // this way.
  Bytes32 out{};
  crypto_core_ed25519_scalar_reduce(out.data(), wide.data());
  return out;
}

// Appending 32 zero bytes leaves the little-endian value unchanged, so the 64-byte reduction can
// serve a 32-byte scalar. A clamped secret needs this: bit 254 is set in it, while L is just above
// 2^252.
Bytes32 reduce32(const Bytes32& narrow) {
  Bytes64 wide{};
  std::ranges::copy(narrow, wide.begin());
  return reduce64(wide);
}

// Hashes the parts one after another with no length or separator between them, so the digest
// equals that of their concatenation. The spans own nothing; the buffers passed in must live until
// the call returns.
Bytes64 sha512_of(std::initializer_list<std::span<const std::uint8_t>> parts) {
  crypto_hash_sha512_state state;
  crypto_hash_sha512_init(&state);
  for (const auto part : parts) crypto_hash_sha512_update(&state, part.data(), part.size());
  Bytes64 digest{};
  crypto_hash_sha512_final(&state, digest.data());
  return digest;
}

// Multiplies the base point by the scalar exactly as given. The clamping variant would alter bits
// of a reduced scalar such as the nonce r, and R would no longer match the s computed from it.
// libsodium returns nonzero for a zero scalar, which shows up here as a test failure.
Bytes32 base_times(const Bytes32& scalar) {
  Bytes32 point{};
  EXPECT_EQ(crypto_scalarmult_ed25519_base_noclamp(point.data(), scalar.data()), 0);
  return point;
}

// The Montgomery u coordinate is the same for A and -A, so a verifier that holds only u must learn
// the sign in some way. One form settles it as 0 by convention, the other sends it inside the
// signature.
enum class SignatureForm {
  Xeddsa,         // the XEdDSA paper: the key is negated to make A's sign bit 0
  StoredSignBit,  // the key as it is, with the sign of A in bit 7 of the last byte
};

// Three views of one key that must stay consistent: both public values come from the same clamped
// secret. The u coordinate loses the sign of the Edwards point, which `edwards` still has in the
// top bit of its last byte.
struct XeddsaKey {
  Bytes32 secret{};    // clamped Montgomery scalar k
  Bytes32 identity{};  // u = X25519(k, 9)
  Bytes32 edwards{};   // E = k * B
};

// Draws 32 bytes from the caller's generator, clamps them, and derives both public forms.
// Successive calls advance the generator, so the order of calls decides which key a test gets.
XeddsaKey make_key(std::mt19937_64& generator) {
  XeddsaKey key;
  // The distribution is over int because the standard does not allow 8-bit types as its result
  // type; each value from 0 to 255 then fits the cast.
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto& b : key.secret) b = static_cast<std::uint8_t>(byte(generator));
  // Clamping as in X25519: the low three bits are cleared to give a multiple of 8, bit 255 is
  // cleared and bit 254 is set. A last byte of 0xff becomes 0x7f, and 0x00 becomes 0x40. It has to
  // be done on the stored secret, because X25519 clamps internally but `base_times` does not;
  // without it `identity` and `edwards` would come from different scalars.
  key.secret[0] &= 0xf8;
  key.secret[31] &= 0x7f;
  key.secret[31] |= 0x40;
  EXPECT_EQ(crypto_scalarmult_curve25519_base(key.identity.data(), key.secret.data()), 0);
  key.edwards = base_times(key.secret);
  return key;
}

// An encoded Edwards point holds y in 255 bits and the sign of x in the remaining bit, bit 7 of
// byte 31.
bool edwards_sign_bit(const XeddsaKey& key) {
  return (key.edwards[31] & 0x80) != 0;
}

// Produces R followed by s, where s = r + h*a mod L, so that s*B - h*A gives R back. Nothing
// random is drawn: `nonce_seed` fills the 64 bytes Z, so equal arguments give an equal signature.
Bytes64 xeddsa_sign(const XeddsaKey& key, std::span<const std::uint8_t> message, SignatureForm form,
                    std::uint8_t nonce_seed = 0) {
  // Reducing the secret does not change the point it stands for, since B has order L and multiples
  // of L vanish in a*B.
  Bytes32 a = reduce32(key.secret);
  Bytes32 public_a = key.edwards;
  std::uint8_t stored_sign = 0;
  if (form == SignatureForm::Xeddsa && edwards_sign_bit(key)) {
    // The temporary copy keeps the input apart from the output buffer and lives until the call has
    // finished. After this step a belongs to -A.
    crypto_core_ed25519_scalar_negate(a.data(), Bytes32(a).data());
    // Negating an Edwards point changes x and leaves y alone, so clearing the sign bit turns the
    // encoding of A into that of -A without another multiplication.
    public_a[31] &= 0x7f;
  } else if (form == SignatureForm::StoredSignBit) {
    // Here `public_a` keeps its sign bit and is hashed with it, so the verifier needs the bit to
    // rebuild the same bytes from u.
    stored_sign = edwards_sign_bit(key) ? 0x80 : 0x00;
  }
  // hash_1 of the XEdDSA paper: SHA-512 of (2^256 - 2) little-endian, then a, M and 64 bytes Z.
  Bytes32 hash1_prefix{};
  hash1_prefix.fill(0xff);
  hash1_prefix[0] = 0xfe;
  Bytes64 z{};
  z.fill(nonce_seed);
  // The nonce depends on the secret and the message, so two messages under one key get different
  // nonces even with the same Z. The 64-byte digest is reduced to a scalar before it is used for
  // both R and s.
  const Bytes32 r = reduce64(sha512_of({hash1_prefix, a, message, z}));
  const Bytes32 big_r = base_times(r);
  // The hash must cover the very encoding of A that the verifier will rebuild: sign 0 in the first
  // form, the true sign in the second. A different sign bit here would give another h, and the
  // equation would fail.
  const Bytes32 h = reduce64(sha512_of({big_r, public_a, message}));
  Bytes32 ha{};
  // First h*a, then plus r, both modulo L, which gives the canonical s below L that the verifier
  // demands.
  crypto_core_ed25519_scalar_mul(ha.data(), h.data(), a.data());
  Bytes32 s{};
  crypto_core_ed25519_scalar_add(s.data(), ha.data(), r.data());

  Bytes64 signature{};
  std::ranges::copy(big_r, signature.begin());
  std::ranges::copy(s, signature.begin() + 32);
  // Since s is below L, and L is below 2^253, the top three bits of the last byte are zero and bit
  // 7 is free for the sign. In the Xeddsa form the value OR-ed in is 0 and changes nothing.
  signature[63] |= stored_sign;
  return signature;
}

// A length of 0 gives an empty message, which round 0 of the first test uses.
Bytes random_message(std::mt19937_64& generator, std::size_t length) {
  Bytes message(length);
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto& b : message) b = static_cast<std::uint8_t>(byte(generator));
  return message;
}

// A text of the wrong length is reported as a failure and the helper still returns: the copy is
// limited to what was decoded and to 32 bytes, and the remaining bytes stay zero.
Bytes32 bytes32(std::string_view hex) {
  Bytes32 out{};
  const auto decoded = qz_test::unhex(hex);
  EXPECT_EQ(decoded.size(), 32U);
  std::copy_n(decoded.begin(), std::min<std::size_t>(32, decoded.size()), out.begin());
  return out;
}

// L = 2^252 + 27742317777372353535851937790883648493, little-endian.
const Bytes32 kGroupOrder = bytes32("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");

bool verify(const Bytes32& identity, std::span<const std::uint8_t> message, const Bytes64& signature) {
  return prekey_verify::verify_xeddsa_signature(identity, message, signature);
}

class Xeddsa : public testing::Test {
 protected:
  // sodium_init returns 0 on first use, 1 when the library is already initialised and -1 on
  // failure. Several suites in this program call it, so 1 has to count as success too.
  static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }
};

TEST_F(Xeddsa, AcceptsSignaturesOfBothFormsOnRandomKeysAndMessages) {
  std::mt19937_64 generator(21);
  int negative_keys = 0;
  for (int round = 0; round < 40; ++round) {
    const XeddsaKey key = make_key(generator);
    negative_keys += edwards_sign_bit(key) ? 1 : 0;
    // Message lengths step by 41 from 0 to 1558 in round 38, and round 39 wraps: 1599 % 1570 = 29.
    // That covers the empty message and messages spanning several SHA-512 blocks.
    const Bytes message = random_message(generator, static_cast<std::size_t>(round) * 41 % 1570);
    for (const auto form : {SignatureForm::Xeddsa, SignatureForm::StoredSignBit}) {
      EXPECT_TRUE(verify(key.identity, message, xeddsa_sign(key, message, form)))
          << "round " << round << " form " << static_cast<int>(form);
    }
  }
  // About half of 40 random keys should have the sign bit set. Without this check the loop could
  // pass even if the negating branch of the signer had not run.
  EXPECT_GT(negative_keys, 5);  // both signs of A occurred
}

// One row of the table below. `apply` may change the three values in place, and `name` becomes
// part of the test name.
struct Alteration {
  const char* name;
  std::function<void(Bytes32& identity, Bytes& message, Bytes64& signature)> apply;
};

class XeddsaRejects : public testing::TestWithParam<Alteration> {
 protected:
  static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }
};

// Each alteration is tried on eight keys and both signature forms, since a change that touches the
// sign bit starts from different bytes in each form.
TEST_P(XeddsaRejects, AnAlteredSignatureKeyOrMessage) {
  std::mt19937_64 generator(22);
  for (int round = 0; round < 8; ++round) {
    const XeddsaKey key = make_key(generator);
    Bytes message = random_message(generator, 33);
    for (const auto form : {SignatureForm::Xeddsa, SignatureForm::StoredSignBit}) {
      Bytes64 signature = xeddsa_sign(key, message, form);
      // The untouched signature must pass first; otherwise the refusal below would say nothing
      // about the alteration.
      ASSERT_TRUE(verify(key.identity, message, signature));
      // The alteration works on copies of the key and message, because the second form must start
      // again from the unaltered values. The signature is made anew for each form.
      Bytes32 identity = key.identity;
      Bytes altered_message = message;
      GetParam().apply(identity, altered_message, signature);
      EXPECT_FALSE(verify(identity, altered_message, signature)) << "round " << round;
    }
  }
}

// Replaces the scalar half but keeps the sign bit that shares its last byte, so the case tests s
// alone. With the sign set and a new last byte of 0x10, byte 63 becomes 0x90.
void set_s(Bytes64& signature, const Bytes32& s) {
  const std::uint8_t sign = signature[63] & 0x80;
  std::ranges::copy(s, signature.begin() + 32);
  signature[63] = static_cast<std::uint8_t>((signature[63] & 0x7f) | sign);
}

// The first Wycheproof X25519 public key flagged "Twist".
Bytes32 first_twist_public_key() {
  // A key on the twist is a u coordinate for which the curve equation has no y, so there is no
  // curve point A to verify against. The table calls this from inside `apply`, hence while the
  // test runs and not while the table is built.
  const auto file = qz_test::load_vector_json("wycheproof_x25519_test.json");
  for (const auto& group : file["testGroups"]) {
    for (const auto& test : group["tests"]) {
      if (std::ranges::any_of(test["flags"], [](const auto& flag) { return flag == "Twist"; })) {
        return bytes32(test["public"].get<std::string>());
      }
    }
  }
  // The zero key returned next would be refused as well and could make the case look passed, so
  // the missing vector is recorded as a failure first.
  ADD_FAILURE() << "no twist key";
  return {};
}

// GoogleTest finds this overload through the namespace of the argument and prints the name in
// place of the raw bytes of the struct.
void PrintTo(const Alteration& alteration, std::ostream* out) {
  *out << alteration.name;
}

// Each row must turn a valid signature of either form into one that is refused. The last argument
// uses the row name as test name, so a new row needs a unique name made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, XeddsaRejects,
    testing::Values(Alteration{"flipped_sign_bit", [](Bytes32&, Bytes&, Bytes64& sig) { sig[63] ^= 0x80; }},
                    Alteration{"flipped_bit_of_r", [](Bytes32&, Bytes&, Bytes64& sig) { sig[5] ^= 0x10; }},
                    Alteration{"flipped_low_bit_of_s", [](Bytes32&, Bytes&, Bytes64& sig) { sig[32] ^= 0x01; }},
                    Alteration{"flipped_bit_of_message", [](Bytes32&, Bytes& m, Bytes64&) { m[7] ^= 0x04; }},
                    Alteration{"longer_message", [](Bytes32&, Bytes& m, Bytes64&) { m.push_back(0); }},
                    Alteration{"other_identity", [](Bytes32& id, Bytes&, Bytes64&) { id[3] ^= 0x01; }},
                    Alteration{"last_byte_of_s_0x20",
                               [](Bytes32&, Bytes&, Bytes64& sig) {
                                 // 0x20 in the last byte is bit 253 of s, so s is at least 2^253
                                 // and above L whatever its lower bytes hold. The sign bit is
                                 // kept, so the refusal is not due to a changed sign.
                                 sig[63] = static_cast<std::uint8_t>((sig[63] & 0x80) | 0x20);
                               }},
                    Alteration{"last_byte_of_s_0x7f",
                               [](Bytes32&, Bytes&, Bytes64& sig) {
                                 // Sets the seven bits beside the sign, the largest last byte that
                                 // s can have.
                                 sig[63] = static_cast<std::uint8_t>((sig[63] & 0x80) | 0x7f);
                               }},
                    Alteration{"s_equal_to_the_order", [](Bytes32&, Bytes&, Bytes64& sig) { set_s(sig, kGroupOrder); }},
                    // s + L multiplies the base point to the same point: only the canonical-scalar check refuses it.
                    Alteration{"s_plus_the_order",
                               [](Bytes32&, Bytes&, Bytes64& sig) {
                                 Bytes32 s{};
                                 std::copy(sig.begin() + 32, sig.end(), s.begin());
                                 // Bit 7 is the sign and not part of s. Left in, it would enter
                                 // the sum; `set_s` puts it back from the signature afterwards.
                                 s[31] &= 0x7f;
                                 // Byte-wise addition from the lowest byte up. For example, a
                                 // first byte of 0x20 plus 0xed is 0x10d: 0x0d is stored and 1 is
                                 // carried into the next byte.
                                 unsigned carry = 0;
                                 for (std::size_t i = 0; i < 32; ++i) {
                                   const unsigned sum = s[i] + kGroupOrder[i] + carry;
                                   s[i] = static_cast<std::uint8_t>(sum);
                                   carry = sum >> 8;
                                 }
                                 // Below 2^253 the top three bits are still clear, so a check of
                                 // those bits alone would let this value through. It takes a full
                                 // comparison with L to refuse it, which sets this case apart from
                                 // the 0x20 one.
                                 ASSERT_LT(s[31], 0x20);  // still below 2^253
                                 set_s(sig, s);
                               }},
                    Alteration{"identity_all_zero", [](Bytes32& id, Bytes&, Bytes64&) { id.fill(0); }},
                    Alteration{"identity_minus_one",
                               [](Bytes32& id, Bytes&, Bytes64&) {
                                 // This is p - 1 with p = 2^255 - 19, in little-endian order, so u
                                 // = -1. The map to the Edwards form, y = (u - 1) / (u + 1), then
                                 // has a zero denominator.
                                 id = bytes32("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
                               }},
                    Alteration{"identity_on_the_twist",
                               [](Bytes32& id, Bytes&, Bytes64&) { id = first_twist_public_key(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A point of order 4 (u = 1, y = 0) satisfies s*B - h*A = R whenever h*A is the multiple of A that R was
// built with; a quarter of all attempts give such a "signature", and only the small-order test refuses it.
TEST_F(Xeddsa, RefusesASmallOrderIdentityKeyEvenWhenTheEquationHolds) {
  // With u = 1 the map y = (u - 1) / (u + 1) gives 0 / 2 = 0, the point written out as `a` on the
  // next line.
  const Bytes32 identity = bytes32("0100000000000000000000000000000000000000000000000000000000000000");
  const Bytes32 a = bytes32("0000000000000000000000000000000000000000000000000000000000000000");  // y = 0, x > 0
  const Bytes message = {'p', 'r', 'e', '-', 'k', 'e', 'y'};
  std::array<Bytes32, 4> multiples{};
  // The same bytes as `identity`, but read as an Edwards encoding: y = 1 is the neutral element, 0
  // times A. The loop adds A each time, so `multiples[j]` is j*A for j from 0 to 3.
  multiples[0] = bytes32("0100000000000000000000000000000000000000000000000000000000000000");
  for (std::size_t j = 1; j < 4; ++j)
    ASSERT_EQ(crypto_core_ed25519_add(multiples[j].data(), multiples[j - 1].data(), a.data()), 0);

  bool built = false;
  // R has to be chosen before h is known, since h hashes R, so the multiple of A can only be
  // guessed. A guess is right about one time in four, and 64 misses in a row have a chance of
  // about one in 10^8. The inputs are constants, so each run takes the same path.
  for (std::uint8_t attempt = 0; attempt < 64 && !built; ++attempt) {
    // Hashing the attempt number gives each attempt its own s, and thus a new R and h.
    Bytes64 seed_hash = sha512_of({std::span<const std::uint8_t>(&attempt, 1)});
    const Bytes32 s = reduce64(seed_hash);
    const std::size_t guess = attempt % 4;
    Bytes32 big_r{};
    // Solves the verification equation for R, with the guessed multiple standing in for h*A.
    ASSERT_EQ(crypto_core_ed25519_sub(big_r.data(), base_times(s).data(), multiples[guess].data()), 0);
    const Bytes32 h = reduce64(sha512_of({big_r, a, message}));
    // A has order 4, so h*A depends on h mod 4 alone, which is the low two bits of the first
    // little-endian byte. With h[0] = 0x1e the remainder is 2, and the attempt counts only if 2
    // was the guess.
    if ((h[0] & 3U) != guess) continue;
    Bytes64 signature{};
    std::ranges::copy(big_r, signature.begin());
    // s is reduced, so the sign bit of the signature stays 0. That selects the A with sign 0 that
    // was hashed above.
    std::ranges::copy(s, signature.begin() + 32);
    EXPECT_FALSE(verify(identity, message, signature));
    built = true;
  }
  // Without this the test would also pass if no attempt had produced a signature to refuse.
  EXPECT_TRUE(built);
}

// ---- Bundles --------------------------------------------------------------------------------------------

std::string b64(std::span<const std::uint8_t> bytes, base64::Variant variant = base64::Variant::Standard) {
  return base64::encode(bytes, variant);
}

// Puts the type byte in front of the key: 0x05 marks an X25519 key and 0x08 an ML-KEM key in these
// tests. The caller picks the byte, so mismatched pairs can be built too.
Bytes with_type_byte(std::uint8_t type, std::span<const std::uint8_t> key) {
  Bytes out(key.size() + 1);
  out[0] = type;
  std::ranges::copy(key, out.begin() + 1);
  return out;
}

// Computes the expected value apart from the verifier: SHA-256 over the label and the 32 key
// bytes, cut to 16 bytes and written as hex. That makes 32 characters, and the label goes in
// without a terminating zero.
std::string reference_safety_number(const Bytes32& identity) {
  const std::string label = "Qor-Zelvar-v1-SafetyNumber:";
  Bytes input(label.begin(), label.end());
  input.insert(input.end(), identity.begin(), identity.end());
  std::array<std::uint8_t, 32> digest{};
  SHA256(input.data(), input.size(), digest.data());
  return qor_zelvar_platform::hex::encode(std::span(digest).first<16>());
}

// Members are public so that the table of broken bundles below can use them.
class PreKeyBundle : public testing::Test {
 public:
  static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }

  // Runs before each test and rebuilds the same keys from a constant seed. Of the pre-key just the
  // public half is kept, because verification does not use its secret.
  void SetUp() override {
    std::mt19937_64 generator(23);
    identity = make_key(generator);
    other_identity = make_key(generator);
    signed_pre_key = make_key(generator).identity;
    // The two 32-byte inputs of ML-KEM key generation. With constant fills the key pair is the
    // same on each run.
    std::array<std::uint8_t, 32> d{};
    std::array<std::uint8_t, 32> z{};
    d.fill(0x11);
    z.fill(0x22);
    const auto keys = qor_zelvar_platform::mlkem::keygen_internal(d, z);
    encapsulation_key.assign(keys.ek.begin(), keys.ek.end());
  }

  // A bundle whose every part is valid: pre-keys with their type bytes, signed over those bytes.
  QorZelvarPreKeyBundleResponse valid_bundle() const {
    QorZelvarPreKeyBundleResponse bundle;
    bundle.identity_public_key = b64(identity.identity);
    // Both fields carry the same key; a bundle in which they differ is refused with
    // SigningKeyMismatch.
    bundle.signing_public_key = b64(identity.identity);
    // The pins in the tests are chosen around this value: 1 and 7 pass, 8 and 100 are ahead of it.
    bundle.key_revision = 7;
    set_signed_pre_key(bundle, with_type_byte(0x05, signed_pre_key));
    set_pq_pre_key(bundle, with_type_byte(0x08, encapsulation_key));
    // The largest 64-bit value shows that the id survives at full width; a detour through a double
    // would round it. Signatures cover the key bytes alone, so the ids can be set after signing.
    bundle.signed_pre_key.key_id = 0xffffffffffffffffULL;
    bundle.pq_pre_key.key_id = 3;
    return bundle;
  }

  // Changes key and signature together, so the result is validly signed whatever bytes `key`
  // holds. The signature covers those bytes exactly, including a type byte if there is one. The
  // method is const because the table reaches the fixture through a const reference.
  void set_signed_pre_key(QorZelvarPreKeyBundleResponse& bundle, const Bytes& key) const {
    bundle.signed_pre_key.public_key = b64(key);
    bundle.signed_pre_key.signature = b64(xeddsa_sign(identity, key, SignatureForm::Xeddsa));
  }
  // Signs in the other form than the X25519 pre-key, so one valid bundle exercises both forms.
  void set_pq_pre_key(QorZelvarPreKeyBundleResponse& bundle, const Bytes& key) const {
    bundle.pq_pre_key.public_key = b64(key);
    bundle.pq_pre_key.signature = b64(xeddsa_sign(identity, key, SignatureForm::StoredSignBit));
  }

  static CryptoError error_of(const QorZelvarPreKeyBundleResponse& bundle, const std::optional<PreKeyPin>& pin = {}) {
    const auto result = prekey_verify::verify_qor_zelvar_prekey_bundle(bundle, pin);
    EXPECT_FALSE(result.has_value());
    return result ? CryptoError::InvalidCiphertext : result.error();  // InvalidCiphertext never occurs here
  }

  XeddsaKey identity;
  XeddsaKey other_identity;
  Bytes32 signed_pre_key{};
  Bytes encapsulation_key;
};

TEST_F(PreKeyBundle, AValidBundleGivesTheHybridKeySafetyNumberIdentityAndIds) {
  const auto result = prekey_verify::verify_qor_zelvar_prekey_bundle(valid_bundle(), std::nullopt);
  ASSERT_TRUE(result.has_value()) << result.error();
  // The bundle sent both pre-keys with a type byte in front; the result must hold them without it.
  EXPECT_EQ(result->hybrid_public_key.ml_kem_ek, encapsulation_key);
  EXPECT_EQ(result->hybrid_public_key.x25519_pk, signed_pre_key);
  EXPECT_EQ(result->identity_key, identity.identity);
  EXPECT_EQ(result->safety_number, reference_safety_number(identity.identity));
  EXPECT_EQ(result->key_revision, 7U);
  EXPECT_EQ(result->signed_pre_key_id, 0xffffffffffffffffULL);
  EXPECT_EQ(result->pq_pre_key_id, 3U);
}

TEST_F(PreKeyBundle, PreKeysWithoutTypeBytesAreAcceptedToo) {
  auto bundle = valid_bundle();
  // The keys are signed again without their type bytes, since the old signatures covered 33 and
  // 1569 bytes.
  set_signed_pre_key(bundle, Bytes(signed_pre_key.begin(), signed_pre_key.end()));
  set_pq_pre_key(bundle, encapsulation_key);
  const auto result = prekey_verify::verify_qor_zelvar_prekey_bundle(bundle, std::nullopt);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->hybrid_public_key.ml_kem_ek, encapsulation_key);
  EXPECT_EQ(result->hybrid_public_key.x25519_pk, signed_pre_key);
}

TEST_F(PreKeyBundle, IdentityKeyTextsInEveryAcceptedFormGiveTheSameResult) {
  const auto reference = prekey_verify::verify_qor_zelvar_prekey_bundle(valid_bundle(), std::nullopt);
  ASSERT_TRUE(reference.has_value());
  const Bytes typed = with_type_byte(0x05, identity.identity);
  // Raw keys take 44 characters with padding and 43 without. A typed key has 33 bytes, which
  // encode to exactly 44 characters with no padding, so text length does not tell a typed key from
  // a raw one. The last two forms add whitespace, including the non-ASCII U+3000 and U+00A0, which
  // takes more than a byte-wise trim of spaces and line ends.
  const std::vector<std::string> forms{
      b64(identity.identity, base64::Variant::Standard),
      b64(identity.identity, base64::Variant::StandardNoPad),
      b64(identity.identity, base64::Variant::UrlSafe),
      b64(identity.identity, base64::Variant::UrlSafeNoPad),
      b64(typed, base64::Variant::Standard),
      b64(typed, base64::Variant::UrlSafeNoPad),
      " \t" + b64(identity.identity) + "\r\n",
      "\u3000" + b64(typed) + "\u00a0",
  };
  EXPECT_EQ(forms[0].size(), 44U);
  EXPECT_EQ(forms[1].size(), 43U);
  for (const auto& identity_text : forms) {
    // The signing key is given once in the plain form and once in the form under test. The two
    // fields must therefore be compared as decoded keys; comparing the texts would refuse most of
    // these pairs.
    for (const auto& signing_text : {forms[0], identity_text}) {
      auto bundle = valid_bundle();
      bundle.identity_public_key = identity_text;
      bundle.signing_public_key = signing_text;
      const auto result = prekey_verify::verify_qor_zelvar_prekey_bundle(bundle, std::nullopt);
      ASSERT_TRUE(result.has_value()) << identity_text << " / " << signing_text << ": " << result.error();
      EXPECT_EQ(result->identity_key, reference->identity_key);
      EXPECT_EQ(result->safety_number, reference->safety_number);
    }
  }
}

TEST_F(PreKeyBundle, SafetyNumberDependsOnTheIdentityKeyOnly) {
  auto first = valid_bundle();
  auto second = valid_bundle();
  second.key_revision = 99;
  second.pq_pre_key.key_id = 4;
  Bytes32 other_pre_key = signed_pre_key;
  other_pre_key[0] ^= 0x40;
  // The changed pre-key needs a new signature, or the second bundle would be refused before a
  // safety number came out.
  set_signed_pre_key(second, Bytes(other_pre_key.begin(), other_pre_key.end()));
  const auto a = prekey_verify::verify_qor_zelvar_prekey_bundle(first, std::nullopt);
  const auto b = prekey_verify::verify_qor_zelvar_prekey_bundle(second, std::nullopt);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->safety_number, b->safety_number);
  EXPECT_EQ(a->safety_number.size(), 32U);
  // Confirms that the changed pre-key reached the result, so the equal safety numbers do not come
  // from two equal bundles.
  EXPECT_NE(a->hybrid_public_key, b->hybrid_public_key);
}

// The bundle has revision 7. A pin at 7 is equal and one at 1 is older, and both must pass; a pin
// at 8 is refused in the table below.
TEST_F(PreKeyBundle, PinWithTheSameIdentityAndRevisionOrAnOlderRevisionPasses) {
  for (const std::uint64_t pinned_revision : {std::uint64_t{7}, std::uint64_t{1}}) {
    const auto result =
        prekey_verify::verify_qor_zelvar_prekey_bundle(valid_bundle(), PreKeyPin{identity.identity, pinned_revision});
    EXPECT_TRUE(result.has_value()) << pinned_revision;
  }
}

// Each case breaks one or more parts of a valid bundle; the error is that of the earliest check.
struct BrokenBundle {
  const char* name;
  // Receives the fixture for its keys, a valid bundle to damage and an empty pin. A case that
  // leaves the pin alone is verified without one.
  std::function<void(const PreKeyBundle& fixture, QorZelvarPreKeyBundleResponse& bundle, std::optional<PreKeyPin>& pin)>
      apply;
  CryptoError expected;
};

void PrintTo(const BrokenBundle& broken, std::ostream* out) {
  *out << broken.name;
}

// Takes the parameter through WithParamInterface because PreKeyBundle already derives from
// testing::Test; TestWithParam would bring in a second copy of that base.
class PreKeyBundleRejects : public PreKeyBundle, public testing::WithParamInterface<BrokenBundle> {};

TEST_P(PreKeyBundleRejects, WithTheErrorOfTheFirstFailingCheck) {
  auto bundle = valid_bundle();
  std::optional<PreKeyPin> pin;
  GetParam().apply(*this, bundle, pin);
  EXPECT_EQ(error_of(bundle, pin), GetParam().expected);
}

const Bytes32 kZeroKey{};

// Drops the last byte, which holds the top of s and the sign bit. What remains is a decodable
// signature of the wrong length.
Bytes first_63_bytes(const Bytes64& signature) {
  return {signature.begin(), signature.end() - 1};
}

// A copy with one byte changed, for keys that must differ but still decode.
template <std::size_t N>
std::array<std::uint8_t, N> changed(std::array<std::uint8_t, N> bytes) {
  bytes[1] ^= 0x01;
  return bytes;
}

using Fixture = PreKeyBundle;
using Bundle = QorZelvarPreKeyBundleResponse;
using Pin = std::optional<PreKeyPin>;

// The rows follow the order of the checks: revision, identity and signing keys, pin, signed
// pre-key, ML-KEM pre-key. Where a row breaks two parts, their errors differ, so the expected one
// shows which check comes first. Moving a check in the verifier can therefore fail rows whose
// single faults are still detected.
INSTANTIATE_TEST_SUITE_P(
    Table, PreKeyBundleRejects,
    testing::Values(
        // Revision
        BrokenBundle{"revision_zero_before_everything_else",
                     [](const Fixture&, Bundle& b, Pin& pin) {
                       // The identity text cannot be decoded and would give
                       // InvalidEncapsulationKey, so a PrekeyRollback must come from a check made
                       // before decoding.
                       b = Bundle{};
                       b.identity_public_key = "!";
                       pin = PreKeyPin{kZeroKey, 5};
                     },
                     CryptoError::PrekeyRollback},
        // Identity and signing keys
        BrokenBundle{"identity_empty_after_trimming",
                     [](const Fixture&, Bundle& b, Pin&) { b.identity_public_key = " \n "; },
                     CryptoError::InvalidEncapsulationKey},
        BrokenBundle{"identity_mixing_both_alphabets",
                     [](const Fixture&, Bundle& b, Pin&) {
                       // `+` belongs to the standard alphabet and `-` to the URL-safe one, so
                       // neither alphabet can decode the whole text.
                       b.identity_public_key = "+-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
                     },
                     CryptoError::InvalidEncapsulationKey},
        BrokenBundle{"identity_with_nonzero_pad_bits",
                     [](const Fixture& f, Bundle& b, Pin&) {
                       // The 43rd of 44 symbols carries the last 4 bits and 2 pad bits.
                       const std::string_view alphabet =
                           "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
                       // 32 bytes are 256 bits and 42 symbols carry 252 of them, so symbol 43, at
                       // index 42, holds the last 4 bits above 2 zero pad bits. Its alphabet index
                       // is a multiple of 4, and OR-ing 1 sets a pad bit: `A` (0) becomes `B` (1).
                       // A decoder that ignored pad bits would still return the same key.
                       std::string text = b64(f.identity.identity);
                       text[42] = alphabet[alphabet.find(text[42]) | 1U];
                       b.identity_public_key = text;
                     },
                     CryptoError::InvalidEncapsulationKey},
        BrokenBundle{"identity_led_by_another_type_byte",
                     [](const Fixture& f, Bundle& b, Pin&) {
                       b.identity_public_key = b64(with_type_byte(0x08, f.identity.identity));
                     },
                     CryptoError::InvalidEncapsulationKey},
        BrokenBundle{"identity_of_31_bytes",
                     [](const Fixture& f, Bundle& b, Pin&) {
                       b.identity_public_key = b64(std::span(f.identity.identity).first<31>());
                     },
                     CryptoError::InvalidEncapsulationKey},
        BrokenBundle{"identity_all_zero",
                     [](const Fixture&, Bundle& b, Pin&) { b.identity_public_key = b64(kZeroKey); },
                     CryptoError::DegenerateSharedSecret},
        BrokenBundle{
            "identity_typed_all_zero",
            [](const Fixture&, Bundle& b, Pin&) { b.identity_public_key = b64(with_type_byte(0x05, kZeroKey)); },
            CryptoError::DegenerateSharedSecret},
        BrokenBundle{"both_decoded_before_either_is_stripped",
                     [](const Fixture&, Bundle& b, Pin&) {
                       // The zero identity alone would give DegenerateSharedSecret on stripping.
                       // The other error shows that the signing text is decoded before that
                       // happens.
                       b.identity_public_key = b64(kZeroKey);
                       b.signing_public_key = "not base64";
                     },
                     CryptoError::InvalidEncapsulationKey},
        BrokenBundle{"signing_all_zero", [](const Fixture&, Bundle& b, Pin&) { b.signing_public_key = b64(kZeroKey); },
                     CryptoError::DegenerateSharedSecret},
        BrokenBundle{"signing_key_differs_before_the_pin",
                     [](const Fixture& f, Bundle& b, Pin& pin) {
                       // The pin would fail as well, since its identity is not that of the bundle
                       // and its revision of 100 is above 7. SigningKeyMismatch thus shows that
                       // the two keys are compared before the pin is looked at.
                       b.signing_public_key = b64(f.other_identity.identity);
                       pin = PreKeyPin{f.other_identity.identity, 100};
                     },
                     CryptoError::SigningKeyMismatch},
        // Pin
        BrokenBundle{"pinned_identity_differs_even_with_a_lower_revision",
                     [](const Fixture& f, Bundle&, Pin& pin) {
                       // Revision 7 is also below the pinned 100, so PrekeyRollback would come out
                       // if the revision were compared first.
                       pin = PreKeyPin{f.other_identity.identity, 100};
                     },
                     CryptoError::PeerIdentityChanged},
        BrokenBundle{"revision_below_the_pin",
                     [](const Fixture& f, Bundle&, Pin& pin) {
                       pin = PreKeyPin{f.identity.identity, 8};
                     },
                     CryptoError::PrekeyRollback},
        BrokenBundle{"pin_before_the_signatures",
                     [](const Fixture& f, Bundle& b, Pin& pin) {
                       // Pinned revision 1 is met by 7, which leaves the identity as the sole pin
                       // fault. The signature text decodes to 3 bytes and would give
                       // PrekeySignature if it were looked at earlier.
                       pin = PreKeyPin{f.other_identity.identity, 1};
                       b.signed_pre_key.signature = "AAAA";
                     },
                     CryptoError::PeerIdentityChanged},
        // Signed pre-key
        BrokenBundle{"signed_pre_key_undecodable_before_its_signature_length",
                     [](const Fixture&, Bundle& b, Pin&) {
                       // `@` is in neither alphabet, while `AAAA` decodes to 3 bytes, a wrong
                       // signature length. The key's decoding error must win over the length
                       // error.
                       b.signed_pre_key.public_key = "@@@@";
                       b.signed_pre_key.signature = "AAAA";
                     },
                     CryptoError::InvalidEncapsulationKey},
        BrokenBundle{"signed_pre_key_signature_undecodable",
                     [](const Fixture&, Bundle& b, Pin&) { b.signed_pre_key.signature = "AAA*"; },
                     CryptoError::InvalidEncapsulationKey},
        BrokenBundle{"signed_pre_key_signature_of_63_bytes",
                     [](const Fixture& f, Bundle& b, Pin&) {
                       const Bytes key = with_type_byte(0x05, f.signed_pre_key);
                       // The signature is correct before the cut, so its length is what this case
                       // tests.
                       b.signed_pre_key.signature =
                           b64(first_63_bytes(xeddsa_sign(f.identity, key, SignatureForm::Xeddsa)));
                     },
                     CryptoError::PrekeySignature},
        BrokenBundle{"signed_pre_key_signature_of_65_bytes",
                     [](const Fixture& f, Bundle& b, Pin&) {
                       const auto valid =
                           xeddsa_sign(f.identity, with_type_byte(0x05, f.signed_pre_key), SignatureForm::Xeddsa);
                       Bytes signature(valid.begin(), valid.end());
                       // The first 64 bytes are still a valid signature; a verifier that read
                       // those and ignored the rest would accept it.
                       signature.push_back(0x00);
                       b.signed_pre_key.signature = b64(signature);
                     },
                     CryptoError::PrekeySignature},
        BrokenBundle{"signed_pre_key_signed_without_its_type_byte",
                     [](const Fixture& f, Bundle& b, Pin&) {
                       // The public key text keeps its type byte, so the signed 32 bytes differ
                       // from the 33 bytes that were sent.
                       b.signed_pre_key.signature =
                           b64(xeddsa_sign(f.identity, f.signed_pre_key, SignatureForm::Xeddsa));
                     },
                     CryptoError::PrekeySignature},
        BrokenBundle{"signed_pre_key_signed_by_the_signing_key_field_only",
                     [](const Fixture& f, Bundle& b, Pin&) {
                       const Bytes key = with_type_byte(0x05, f.signed_pre_key);
                       // A sound signature over the right bytes, but made with a key that appears
                       // in neither key field of this bundle.
                       b.signed_pre_key.signature = b64(xeddsa_sign(f.other_identity, key, SignatureForm::Xeddsa));
                     },
                     CryptoError::PrekeySignature},
        BrokenBundle{"signed_pre_key_signature_before_its_length",
                     [](const Fixture& f, Bundle& b, Pin&) {
                       // The old signature does not cover the shortened key. A length check made
                       // first would answer InvalidEncapsulationKey, so the signature must be
                       // verified before the key is stripped.
                       b.signed_pre_key.public_key = b64(std::span(f.signed_pre_key).first<31>());
                     },
                     CryptoError::PrekeySignature},
        BrokenBundle{"signed_pre_key_validly_signed_but_led_by_0x08",
                     [](const Fixture& f, Bundle& b, Pin&) {
                       // The signature is valid over the 33 bytes, so the refusal comes from
                       // stripping: 0x08 is not the type byte of an X25519 key. The 3-byte ML-KEM
                       // signature would give PrekeySignature, which shows that the first pre-key
                       // is finished before the second one's signature counts.
                       f.set_signed_pre_key(b, with_type_byte(0x08, f.signed_pre_key));
                       b.pq_pre_key.signature = "AAAA";
                     },
                     CryptoError::InvalidEncapsulationKey},
        BrokenBundle{"signed_pre_key_validly_signed_but_all_zero",
                     [](const Fixture& f, Bundle& b, Pin&) { f.set_signed_pre_key(b, Bytes(32, 0)); },
                     CryptoError::DegenerateSharedSecret},
        // ML-KEM pre-key
        BrokenBundle{"pq_pre_key_undecodable_before_its_signature_length",
                     [](const Fixture&, Bundle& b, Pin&) {
                       // A single symbol holds 6 bits, too few for one byte, so it cannot be
                       // decoded in any variant.
                       b.pq_pre_key.public_key = "A";
                       b.pq_pre_key.signature = "AAAA";
                     },
                     CryptoError::InvalidEncapsulationKey},
        BrokenBundle{"pq_pre_key_signature_of_63_bytes",
                     [](const Fixture& f, Bundle& b, Pin&) {
                       b.pq_pre_key.signature = b64(first_63_bytes(
                           xeddsa_sign(f.identity, with_type_byte(0x08, f.encapsulation_key), SignatureForm::Xeddsa)));
                     },
                     CryptoError::PrekeySignature},
        BrokenBundle{"pq_pre_key_signature_by_the_wrong_key",
                     [](const Fixture& f, Bundle& b, Pin&) {
                       b.pq_pre_key.signature = b64(xeddsa_sign(
                           f.other_identity, with_type_byte(0x08, f.encapsulation_key), SignatureForm::Xeddsa));
                     },
                     CryptoError::PrekeySignature},
        BrokenBundle{"pq_pre_key_signed_without_its_type_byte",
                     [](const Fixture& f, Bundle& b, Pin&) {
                       b.pq_pre_key.signature =
                           b64(xeddsa_sign(f.identity, f.encapsulation_key, SignatureForm::Xeddsa));
                     },
                     CryptoError::PrekeySignature},
        BrokenBundle{
            "pq_pre_key_validly_signed_but_led_by_0x05",
            [](const Fixture& f, Bundle& b, Pin&) { f.set_pq_pre_key(b, with_type_byte(0x05, f.encapsulation_key)); },
            CryptoError::InvalidEncapsulationKey},
        BrokenBundle{"pq_pre_key_validly_signed_but_1567_bytes",
                     [](const Fixture& f, Bundle& b, Pin&) {
                       // The encapsulation key has 1568 bytes and is sent without a type byte
                       // here. One byte less, freshly signed, passes the signature and fails on
                       // length.
                       f.set_pq_pre_key(b, Bytes(f.encapsulation_key.begin(), f.encapsulation_key.end() - 1));
                     },
                     CryptoError::InvalidEncapsulationKey},
        BrokenBundle{"pq_pre_key_validly_signed_but_not_reduced",
                     [](const Fixture& f, Bundle& b, Pin&) { f.set_pq_pre_key(b, Bytes(1568, 0xff)); },
                     CryptoError::InvalidEncapsulationKey}),
    [](const auto& info) { return std::string(info.param.name); });

// Adds quotes but escapes nothing, which is enough for base64 text as it has no quotes or
// backslashes. Other text would need escaping first.
std::string json_string(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// Writes the members in another order than the array form, so the reader must go by name and not
// by position.
std::string object_json(const prekey_verify::SignedSubKeyBundle& sub_key) {
  return R"({"signature":)" + json_string(sub_key.signature) + R"(,"key_id":)" + std::to_string(sub_key.key_id) +
         R"(,"public_key":)" + json_string(sub_key.public_key) + "}";
}

// Position gives the meaning here: key id, public key, signature.
std::string array_json(const prekey_verify::SignedSubKeyBundle& sub_key) {
  return "[" + std::to_string(sub_key.key_id) + "," + json_string(sub_key.public_key) + "," +
         json_string(sub_key.signature) + "]";
}

// Mixes the forms on purpose of coverage: each text holds one pre-key as an array and one as an
// object, inside an outer object or an outer array. The outer object also has an unknown member
// with nested values that the reader must skip.
TEST_F(PreKeyBundle, ReadsTheObjectAndArrayFormsOfTheJsonBundleAlike) {
  const auto bundle = valid_bundle();
  const std::string object_form = R"({"pq_pre_key":)" + object_json(bundle.pq_pre_key) + R"(,"identity_public_key":)" +
                                  json_string(bundle.identity_public_key) +
                                  R"(,"unknown":[1,{"a":null}],"key_revision":)" + std::to_string(bundle.key_revision) +
                                  R"(,"signing_public_key":)" + json_string(bundle.signing_public_key) +
                                  R"(,"signed_pre_key":)" + array_json(bundle.signed_pre_key) + "}";
  const std::string array_form = "[" + json_string(bundle.identity_public_key) + "," +
                                 json_string(bundle.signing_public_key) + "," + std::to_string(bundle.key_revision) +
                                 "," + array_json(bundle.signed_pre_key) + "," + object_json(bundle.pq_pre_key) + "]";
  const auto reference = prekey_verify::verify_qor_zelvar_prekey_bundle(bundle, std::nullopt);
  ASSERT_TRUE(reference.has_value());
  for (const auto& text : {object_form, array_form}) {
    const auto read = qor_zelvar_platform::json::read<QorZelvarPreKeyBundleResponse>(text);
    ASSERT_TRUE(read.has_value()) << read.error().text() << "\n" << text;
    // Verifying what was read shows that the texts landed in the right fields, since a swapped key
    // and signature would not verify.
    const auto verified = prekey_verify::verify_qor_zelvar_prekey_bundle(*read, std::nullopt);
    ASSERT_TRUE(verified.has_value()) << verified.error();
    EXPECT_EQ(verified->hybrid_public_key, reference->hybrid_public_key);
    EXPECT_EQ(verified->safety_number, reference->safety_number);
    // The ids are not covered by a signature, so they are compared separately. The first is 2^64 -
    // 1 and must be read as a whole integer.
    EXPECT_EQ(verified->signed_pre_key_id, bundle.signed_pre_key.key_id);
    EXPECT_EQ(verified->pq_pre_key_id, bundle.pq_pre_key.key_id);
  }
}

// Compares the full error texts, so record and field names are part of what is tested: renaming a
// record in the reader's messages breaks this test.
TEST(PreKeyBundleJson, TheReaderRefusesOtherShapesWithTheRecordNames) {
  const std::string sub_key = R"({"key_id":1,"public_key":"BQ==","signature":"c2ln"})";
  // Ends in a comma with the object still open; each case that uses it adds the remaining members
  // and the closing brace.
  const std::string head = R"({"identity_public_key":"aWQ=","signing_public_key":"aWQ=",)";
  // Each text departs from the expected shape in one way. A sixth element is reported as trailing
  // characters, while four elements give a length error that states the count found. 1.0 is
  // refused although it equals a whole number, because an integer field takes no floating-point
  // text.
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"(["aWQ=","aWQ=",3,[1,"BQ==","c2ln"],[2,"BQ==","c2ln"],6])", "trailing characters"},
      {R"(["aWQ=","aWQ=",3,[1,"BQ==","c2ln"]])",
       "invalid length 4, expected struct QorZelvarPreKeyBundleResponse with 5 elements"},
      {head + R"("key_revision":3,"signed_pre_key":[1,"BQ=="],"pq_pre_key":)" + sub_key + "}",
       "invalid length 2, expected struct SignedSubKeyBundle with 3 elements"},
      {head + R"("key_revision":3,"signed_pre_key":)" + sub_key + "}", "missing field `pq_pre_key`"},
      {head + R"("key_revision":3,"key_revision":3,"signed_pre_key":)" + sub_key + R"(,"pq_pre_key":)" + sub_key + "}",
       "duplicate field `key_revision`"},
      {head + R"("key_revision":1.0,"signed_pre_key":)" + sub_key + R"(,"pq_pre_key":)" + sub_key + "}",
       "invalid type: floating point `1.0`, expected u64"},
      {head + R"("key_revision":-1,"signed_pre_key":)" + sub_key + R"(,"pq_pre_key":)" + sub_key + "}",
       "invalid value: integer `-1`, expected u64"},
      {head + R"("key_revision":3,"signed_pre_key":"x","pq_pre_key":)" + sub_key + "}",
       R"(invalid type: string "x", expected struct SignedSubKeyBundle)"},
      {R"("bundle")", R"(invalid type: string "bundle", expected struct QorZelvarPreKeyBundleResponse)"},
  };
  for (const auto& [text, message] : cases) {
    const auto read = qor_zelvar_platform::json::read<QorZelvarPreKeyBundleResponse>(text);
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error().message, message) << text;
  }
}

TEST(FlexibleBase64, DecodesEachVariantAndRefusesMixturesAndEmptyText) {
  // The first three bytes split into the 6-bit values 62, 63, 62, 63, the two symbols on which the
  // alphabets differ. The single last byte leaves two symbols and two pads, so padding is
  // exercised too.
  const Bytes bytes{0xfb, 0xff, 0xbf, 0x01};  // "+/+/AQ==" in the standard alphabet, "-_-_AQ==" URL-safe
  for (const std::string text : {"+/+/AQ==", "+/+/AQ", "-_-_AQ==", "-_-_AQ", "  +/+/AQ==\n"}) {
    const auto decoded = prekey_verify::decode_flexible_b64(text);
    ASSERT_TRUE(decoded.has_value()) << text;
    EXPECT_EQ(*decoded, bytes) << text;
  }
  // In order: nothing, whitespace that trims to nothing, both alphabets in one text, one pad where
  // two are due, and a nonzero pad bit, as `R` is 17 where `Q` is 16. The last text ends in a lone
  // symbol of 6 bits, which cannot fill a byte.
  for (const std::string text : {"", " \t\r\n", "+_+/AQ==", "+/+/AQ=", "+/+/AR==", "+/+/A"}) {
    const auto decoded = prekey_verify::decode_flexible_b64(text);
    ASSERT_FALSE(decoded.has_value()) << text;
    EXPECT_EQ(decoded.error(), CryptoError::InvalidEncapsulationKey) << text;
  }
}

TEST(KeyPrefixes, StripOnlyTheirOwnTypeByteAtTheirOwnLengths) {
  const Bytes32 key = bytes32("0900000000000000000000000000000000000000000000000000000000000000");
  EXPECT_EQ(prekey_verify::strip_djb_prefix(key), key);
  EXPECT_EQ(prekey_verify::strip_djb_prefix(with_type_byte(0x05, key)), key);
  EXPECT_EQ(prekey_verify::strip_djb_prefix(with_type_byte(0x08, key)).error(), CryptoError::InvalidEncapsulationKey);
  EXPECT_EQ(prekey_verify::strip_djb_prefix(Bytes(31, 9)).error(), CryptoError::InvalidEncapsulationKey);
  // The first byte is the right type byte but 34 is not 33, so the byte alone does not trigger
  // stripping.
  EXPECT_EQ(prekey_verify::strip_djb_prefix(Bytes(34, 5)).error(), CryptoError::InvalidEncapsulationKey);
  EXPECT_EQ(prekey_verify::strip_djb_prefix(Bytes(32, 0)).error(), CryptoError::DegenerateSharedSecret);

  // 1568 bytes is the bare key length, so this one must come back unchanged, and 1569 bytes led by
  // 0x08 must lose the first.
  const Bytes ek(1568, 0x5a);
  EXPECT_EQ(prekey_verify::strip_kyber1024_prefix(ek), ek);
  EXPECT_EQ(prekey_verify::strip_kyber1024_prefix(with_type_byte(0x08, ek)), ek);
  EXPECT_EQ(prekey_verify::strip_kyber1024_prefix(with_type_byte(0x05, ek)).error(),
            CryptoError::InvalidEncapsulationKey);
  EXPECT_EQ(prekey_verify::strip_kyber1024_prefix(Bytes(1567, 0x5a)).error(), CryptoError::InvalidEncapsulationKey);
  // Led by 0x08 but one byte longer than a typed key. Taking off the first byte would still leave
  // 1569 bytes.
  EXPECT_EQ(prekey_verify::strip_kyber1024_prefix(Bytes(1570, 0x08)).error(), CryptoError::InvalidEncapsulationKey);
}

}  // namespace
