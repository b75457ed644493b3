/*
 * Checks the rendezvous functions against values recomputed directly with OpenSSL and libsodium. A
 * code is six digits, optionally preceded by a four-character slot and a dash; the slot, or the
 * digits when there is no slot, selects the room id, while the digits alone feed the Argon2id key.
 * The public-key MAC ties both halves together, because its Argon2id salt comes from the room id
 * text and its password from the digits. Expected values are built by the helpers at the top, so a
 * changed label, salt rule or byte order shows up as a mismatch. The fixtures initialise libsodium
 * before their first test runs.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "qor_zelvar_crypto/rendezvous.hpp"
#include "qor_zelvar_platform/random.hpp"
#include "qor_zelvar_platform/secret.hpp"

namespace qor_zelvar_crypto {
namespace {

using qor_zelvar_platform::secret::ct_equal;
using Bytes = std::vector<std::uint8_t>;
using Salt = std::array<std::uint8_t, 16>;
using X25519Key = std::array<std::uint8_t, 32>;
using Mac = std::array<std::uint8_t, 32>;
using rendezvous::Argon2Profile;

// Length of an ML-KEM-1024 encapsulation key, the ordinary size of the first key under the MAC.
constexpr std::size_t kMlKemEkBytes = 1568;

// A failed fill is recorded as a test failure but does not stop the caller. A size of zero gives
// an empty vector, which the MAC table uses for its empty-key row.
Bytes random_bytes(std::size_t size) {
  Bytes out(size);
  EXPECT_TRUE(qor_zelvar_platform::random::fill_random(out).has_value());
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> random_array() {
  std::array<std::uint8_t, N> out{};
  EXPECT_TRUE(qor_zelvar_platform::random::fill_random(out).has_value());
  return out;
}

// Joins label and data with no separator, length field or terminating zero, because a string_view
// made from a literal leaves the zero out.
Bytes concat(std::string_view label, std::span<const std::uint8_t> rest = {}) {
  Bytes out(label.begin(), label.end());
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// Returns a view, not a copy, so the text must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 32> out{};
  SHA256(data.data(), data.size(), out.data());
  return out;
}

// Writes the high half of a byte first, so 0x0a becomes "0a" and a 32-byte digest becomes 64
// characters.
std::string lower_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const auto b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// libsodium called directly with the settings of the profile table: memory (KiB) and passes, one lane.
std::array<std::uint8_t, 32> sodium_argon2id(std::string_view password, std::span<const std::uint8_t, 16> salt,
                                             unsigned long long passes, std::size_t memory_kib) {
  std::array<std::uint8_t, 32> out{};
  // libsodium takes the memory limit in bytes, hence the factor: 19456 KiB is passed as
  // 19,922,944. A nonzero result also covers the case where that memory cannot be allocated.
  EXPECT_EQ(crypto_pwhash_argon2id(out.data(), out.size(), password.data(), password.size(), salt.data(), passes,
                                   memory_kib * 1024, crypto_pwhash_argon2id_ALG_ARGON2ID13),
            0);
  return out;
}

// The public-key MAC written out from its byte layout: salt from the room id text, the key from the six
// digits under 19456 KiB and 2 passes, then HMAC over label || encapsulation key || X25519 key.
Mac reference_pk_mac(std::string_view digits, std::string_view room_id, std::span<const std::uint8_t> ek,
                     const X25519Key& x25519) {
  // Only the first 16 of the 32 digest bytes become the salt, since Argon2id in libsodium takes
  // exactly 16. The room id is hashed as text, so upper and lower case hex give different salts.
  const auto salt_digest = sha256(concat("Qor-Zelvar-v1-RvSalt:", bytes_of(room_id)));
  const auto key = sodium_argon2id(digits, std::span(salt_digest).first<16>(), 2, 19456);
  // Neither key is preceded by its length, so the order label, encapsulation key, X25519 key is
  // the whole layout.
  Bytes message = concat("Qor-Zelvar-v1-RvPkMac:", ek);
  message.insert(message.end(), x25519.begin(), x25519.end());
  Mac mac{};
  unsigned len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), mac.data(), &len);
  EXPECT_EQ(len, 32U);
  return mac;
}

class RendezvousKeysTest : public ::testing::Test {
 protected:
  // sodium_init returns 0 on the first call, 1 when the library is already set up and a negative
  // value on failure, so repeated calls from several suites pass.
  static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }
};

// ---- Room ids ----

struct RoomCase {
  // Raw input as a user might type it, with stray blanks and mixed case.
  std::string code;
  std::string label;
  std::string hashed;  // the bytes after the label
};

// Runs raw codes through the library and hashes the cleaned slot or digits by hand. Blanks around
// the parts are dropped and the slot is upper-cased before hashing, so " zz99 - 000000 " must hash
// as "ZZ99".
TEST_F(RendezvousKeysTest, RoomIdIsSha256OfTheLabelAndSlotOrDigits) {
  const std::vector<RoomCase> cases = {
      {"AB12-123456", "Qor-Zelvar-v2-RvSlot:", "AB12"}, {"ab12-111111", "Qor-Zelvar-v2-RvSlot:", "AB12"},
      {"AB12-999999", "Qor-Zelvar-v2-RvSlot:", "AB12"}, {" zz99 - 000000 ", "Qor-Zelvar-v2-RvSlot:", "ZZ99"},
      {"123456", "Qor-Zelvar-v1-RvRoom:", "123456"},    {"\u3000000042\t", "Qor-Zelvar-v1-RvRoom:", "000042"},
  };
  for (const auto& c : cases) {
    const auto room = rendezvous::compute_rendezvous_room_id(c.code);
    ASSERT_TRUE(room.has_value()) << c.code;
    EXPECT_EQ(*room, lower_hex(sha256(concat(c.label, bytes_of(c.hashed))))) << c.code;
    // Together with the equality above, this holds the published length constant to the 64
    // characters of a hex SHA-256.
    EXPECT_EQ(room->size(), rendezvous::kRendezvousRoomIdChars);
  }
}

// The digits after a slot have no influence on the room, so 111111 and 999999 meet under AB12. A
// bare 123456 is hashed under another label than AB12-123456, which keeps the two kinds of room
// apart.
TEST_F(RendezvousKeysTest, SlottedCodesShareARoomBySlotAloneAndNeverMeetTheDigitsOnlyRoom) {
  const auto lower = rendezvous::compute_rendezvous_room_id("ab12-111111");
  const auto upper = rendezvous::compute_rendezvous_room_id("AB12-999999");
  const auto other_slot = rendezvous::compute_rendezvous_room_id("AB13-111111");
  const auto digits_only = rendezvous::compute_rendezvous_room_id("123456");
  const auto slotted_same_digits = rendezvous::compute_rendezvous_room_id("AB12-123456");
  // Stops the test here if one of the results is an error, because the comparisons below
  // dereference all five.
  ASSERT_TRUE(lower && upper && other_slot && digits_only && slotted_same_digits);
  EXPECT_EQ(*lower, *upper);
  EXPECT_NE(*lower, *other_slot);
  EXPECT_NE(*digits_only, *slotted_same_digits);
}

// Covers five digits after a slot, five digits alone, an empty code and a dash with nothing before
// it.
TEST_F(RendezvousKeysTest, RoomIdRefusesAMalformedCode) {
  for (const std::string code : {"AB12-12345", "12345", "", "-123456"}) {
    const auto room = rendezvous::compute_rendezvous_room_id(code);
    ASSERT_FALSE(room.has_value()) << code;
    EXPECT_EQ(room.error(), CryptoError::InvalidRendezvousCode);
  }
}

// ---- Rendezvous keys ----

struct ProfileSettings {
  Argon2Profile profile;
  unsigned long long passes;
  // In KiB; sodium_argon2id converts it to bytes.
  std::size_t memory_kib;
};

// Repeats the libsodium set-up because it derives from TestWithParam and not from
// RendezvousKeysTest.
class RendezvousKeyProfile : public ::testing::TestWithParam<ProfileSettings> {
 protected:
  static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }
};

// The reference gets only "314159" as password, so the test fails if the slot or the dash leaks
// into the derivation.
TEST_P(RendezvousKeyProfile, EqualsArgon2idOfTheDigitsWithTheProfileSettings) {
  const auto& p = GetParam();
  const Salt salt = random_array<16>();
  const auto key = rendezvous::derive_rendezvous_key("AB12-314159", salt, p.profile);
  ASSERT_TRUE(key.has_value()) << to_string(key.error());
  const auto expected = sodium_argon2id("314159", salt, p.passes, p.memory_kib);
  EXPECT_TRUE(ct_equal(key->span(), expected));
}

// Fixes the cost settings as part of the protocol: 3 passes over 64 MiB, 2 over 19 MiB and 1 over
// 4 MiB. Two sides with different settings would derive different keys from the same code. The
// Owasp row is also what reference_pk_mac uses.
INSTANTIATE_TEST_SUITE_P(Table, RendezvousKeyProfile,
                         ::testing::Values(ProfileSettings{Argon2Profile::Strong, 3, 65536},
                                           ProfileSettings{Argon2Profile::Owasp, 2, 19456},
                                           ProfileSettings{Argon2Profile::Light, 1, 4096}));

// Digits and salt are the same in all three calls, so a difference can come only from the profile.
// Equal keys would mean that the argument is ignored.
TEST_F(RendezvousKeysTest, ProfilesGiveThreeDifferentKeys) {
  const Salt salt = random_array<16>();
  const auto strong = rendezvous::derive_rendezvous_key("271828", salt, Argon2Profile::Strong);
  const auto owasp = rendezvous::derive_rendezvous_key("271828", salt, Argon2Profile::Owasp);
  const auto light = rendezvous::derive_rendezvous_key("271828", salt, Argon2Profile::Light);
  ASSERT_TRUE(strong && owasp && light);
  EXPECT_FALSE(ct_equal(strong->span(), owasp->span()));
  EXPECT_FALSE(ct_equal(strong->span(), light->span()));
  EXPECT_FALSE(ct_equal(owasp->span(), light->span()));
}

// Compares codes that clean up to the same digits with the bare form, then changes one salt bit
// and one digit to show that those two inputs do count. Light has the lowest cost in the table,
// which keeps the repeated derivations quick.
TEST_F(RendezvousKeysTest, KeyDependsOnTheDigitsAloneNotOnSlotCaseOrBlanks) {
  const Salt salt = random_array<16>();
  const auto plain = rendezvous::derive_rendezvous_key("123456", salt, Argon2Profile::Light);
  ASSERT_TRUE(plain.has_value());
  for (const std::string code : {"ab12-123456", "AB12-123456", " 123456 ", "ZZ99-123456"}) {
    const auto key = rendezvous::derive_rendezvous_key(code, salt, Argon2Profile::Light);
    ASSERT_TRUE(key.has_value()) << code;
    EXPECT_TRUE(ct_equal(key->span(), plain->span())) << code;
  }
  Salt other_salt = salt;
  other_salt[0] ^= 0x80;
  const auto salted = rendezvous::derive_rendezvous_key("123456", other_salt, Argon2Profile::Light);
  const auto other_digits = rendezvous::derive_rendezvous_key("123457", salt, Argon2Profile::Light);
  ASSERT_TRUE(salted && other_digits);
  EXPECT_FALSE(ct_equal(salted->span(), plain->span()));
  EXPECT_FALSE(ct_equal(other_digits->span(), plain->span()));
}

// In the first call the five-digit code is the only fault; in the second the profile is unusable
// as well, and the code error must still win.
TEST_F(RendezvousKeysTest, KeyRefusesAMalformedCodeBeforeDeriving) {
  const Salt salt{};
  const auto key = rendezvous::derive_rendezvous_key("12345", salt, Argon2Profile::Owasp);
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error(), CryptoError::InvalidRendezvousCode);
  // The code is checked first even when the profile is unusable too.
  const auto both_bad = rendezvous::derive_rendezvous_key("12345", salt, static_cast<Argon2Profile>(7));
  ASSERT_FALSE(both_bad.has_value());
  EXPECT_EQ(both_bad.error(), CryptoError::InvalidRendezvousCode);
}

// The code is well formed here, so the call gets as far as the profile and reports
// Argon2Derivation instead of a code error.
TEST_F(RendezvousKeysTest, KeyUnderAProfileOutsideTheEnumerationIsAnArgon2Failure) {
  const Salt salt{};
  const auto key = rendezvous::derive_rendezvous_key("123456", salt, static_cast<Argon2Profile>(3));
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error(), CryptoError::Argon2Derivation);
  EXPECT_EQ(to_string(key.error()), "argon2 derivation failed");
}

// ---- Public-key MACs ----

struct MacCase {
  std::string code;
  // The digits the reference uses as password, already freed of slot and blanks.
  std::string digits;
  // Passed on exactly as written; it need not be the room that the code leads to.
  std::string room_id;
  std::size_t ek_bytes;
};

TEST_F(RendezvousKeysTest, PkMacMatchesTheByteLayoutComputedIndependently) {
  // The room ids are hashed by hand rather than taken from compute_rendezvous_room_id, so an error
  // there cannot hide in both sides of the comparison.
  const std::string slot_room = lower_hex(sha256(concat("Qor-Zelvar-v2-RvSlot:", bytes_of("AB12"))));
  const std::string digits_room = lower_hex(sha256(concat("Qor-Zelvar-v1-RvRoom:", bytes_of("654321"))));
  std::string upper_room = slot_room;
  // toupper needs a value in the range of unsigned char, hence the inner cast.
  for (char& c : upper_room) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The rows with free text, an empty key and a 31-byte key show that the MAC neither checks the
  // room id against the code nor insists on the usual key length.
  const std::vector<MacCase> cases = {
      {"AB12-654321", "654321", slot_room, kMlKemEkBytes},
      {"654321", "654321", digits_room, kMlKemEkBytes},
      {" ab12-000000 ", "000000", upper_room, kMlKemEkBytes},
      {"AB12-654321", "654321", "any text the caller passes", 0},
      {"AB12-654321", "654321", slot_room, 31},
  };
  for (const auto& c : cases) {
    const Bytes ek = random_bytes(c.ek_bytes);
    const X25519Key x25519 = random_array<32>();
    const auto mac = rendezvous::compute_rendezvous_pk_mac(c.code, c.room_id, ek, x25519);
    ASSERT_TRUE(mac.has_value()) << c.code << " " << to_string(mac.error());
    EXPECT_TRUE(ct_equal(*mac, reference_pk_mac(c.digits, c.room_id, ek, x25519))) << c.code << " " << c.room_id;
  }
}

// Holds one valid set of inputs and its MAC; the tests change one input at a time and compare with
// mac_.
class PkMacSensitivity : public RendezvousKeysTest {
 protected:
  void SetUp() override {
    ek_ = random_bytes(kMlKemEkBytes);
    x25519_ = random_array<32>();
    room_ = *rendezvous::compute_rendezvous_room_id(kCode);
    const auto mac = rendezvous::compute_rendezvous_pk_mac(kCode, room_, ek_, x25519_);
    ASSERT_TRUE(mac.has_value());
    mac_ = *mac;
  }

  // On an error this records a failure and returns a zeroed MAC, so the calling test can go on to
  // its own comparison.
  [[nodiscard]] Mac mac_of(std::string_view code, std::string_view room, const Bytes& ek, const X25519Key& x) const {
    const auto mac = rendezvous::compute_rendezvous_pk_mac(code, room, ek, x);
    EXPECT_TRUE(mac.has_value());
    return mac.value_or(Mac{});
  }

  static constexpr std::string_view kCode = "K7QZ-482916";
  Bytes ek_;
  X25519Key x25519_{};
  std::string room_;
  Mac mac_{};
};

TEST_F(PkMacSensitivity, IsStableForTheSameInputs) {
  EXPECT_TRUE(ct_equal(mac_of(kCode, room_, ek_, x25519_), mac_));
}

TEST_F(PkMacSensitivity, ChangesWithAnyKeyByteTheDigitsOrTheRoomIdCase) {
  // Samples the first, middle and last byte, 0, 784 and 1567, which would expose a MAC over only
  // part of the key.
  for (const std::size_t index : {std::size_t{0}, kMlKemEkBytes / 2, kMlKemEkBytes - 1}) {
    Bytes ek = ek_;
    ek[index] ^= 0x01;
    EXPECT_FALSE(ct_equal(mac_of(kCode, room_, ek, x25519_), mac_)) << "ek byte " << index;
  }
  // X25519 ignores the top bit of byte 31 when it reads a public key, so a change there would go
  // unnoticed in the key exchange itself; the MAC has to catch it.
  for (const std::size_t index : {std::size_t{0}, std::size_t{31}}) {
    X25519Key x = x25519_;
    x[index] ^= 0x80;
    EXPECT_FALSE(ct_equal(mac_of(kCode, room_, ek_, x), mac_)) << "x25519 byte " << index;
  }
  EXPECT_FALSE(ct_equal(mac_of("K7QZ-482917", room_, ek_, x25519_), mac_));
  std::string upper_room = room_;
  for (char& c : upper_room) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A room id without any hex letters would be the same in upper case and make the next check
  // meaningless.
  ASSERT_NE(upper_room, room_);
  EXPECT_FALSE(ct_equal(mac_of(kCode, upper_room, ek_, x25519_), mac_));
}

// The slot can affect the MAC only through the room id text. With that text held fixed, another
// slot or none at all gives the same result.
TEST_F(PkMacSensitivity, IgnoresTheSlotWhenTheRoomIdTextIsTheSame) {
  EXPECT_TRUE(ct_equal(mac_of("AAAA-482916", room_, ek_, x25519_), mac_));
  EXPECT_TRUE(ct_equal(mac_of("482916", room_, ek_, x25519_), mac_));
}

TEST_F(PkMacSensitivity, VerifyAcceptsTheMacUnderALowerCaseSlotCode) {
  const auto room = rendezvous::compute_rendezvous_room_id("k7qz-482916");
  ASSERT_TRUE(room.has_value());
  EXPECT_EQ(*room, room_);
  const auto verified = rendezvous::verify_rendezvous_pk_mac("k7qz-482916", *room, ek_, x25519_, mac_);
  ASSERT_TRUE(verified.has_value());
  EXPECT_TRUE(*verified);
}

// A mismatch is an ordinary result holding false, not an error, so has_value is asserted before
// the value is looked at.
TEST_F(PkMacSensitivity, VerifyRejectsAnyAlteredMacByteOrAWrongDigit) {
  for (const std::size_t index : {std::size_t{0}, std::size_t{15}, std::size_t{31}}) {
    Mac altered = mac_;
    altered[index] ^= 0x01;
    const auto verified = rendezvous::verify_rendezvous_pk_mac(kCode, room_, ek_, x25519_, altered);
    ASSERT_TRUE(verified.has_value());
    EXPECT_FALSE(*verified) << "mac byte " << index;
  }
  const auto wrong_digit = rendezvous::verify_rendezvous_pk_mac("K7QZ-482910", room_, ek_, x25519_, mac_);
  ASSERT_TRUE(wrong_digit.has_value());
  EXPECT_FALSE(*wrong_digit);
}

// A caller must be able to tell a mistyped code from a wrong MAC: these codes give an error from
// both functions, even though the other inputs are valid.
TEST_F(PkMacSensitivity, MalformedCodeIsAnErrorNotAMismatch) {
  for (const std::string code : {"K7QZ-48291", "K7Q-482916", "48291", ""}) {
    const auto mac = rendezvous::compute_rendezvous_pk_mac(code, room_, ek_, x25519_);
    ASSERT_FALSE(mac.has_value()) << code;
    EXPECT_EQ(mac.error(), CryptoError::InvalidRendezvousCode);
    const auto verified = rendezvous::verify_rendezvous_pk_mac(code, room_, ek_, x25519_, mac_);
    ASSERT_FALSE(verified.has_value()) << code;
    EXPECT_EQ(verified.error(), CryptoError::InvalidRendezvousCode);
  }
}

}  // namespace
}  // namespace qor_zelvar_crypto
