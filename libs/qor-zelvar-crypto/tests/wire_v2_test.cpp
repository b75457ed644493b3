/*
 * Fixes the byte layout of the version 2 envelope for writing and reading, and shows which header
 * bytes the chunks depend on. WireBuilder produces the expected bytes independently of the
 * library, from the same fixed patterns that fill sample_envelope. Writing tests compare against
 * those bytes, while reading tests feed damaged or extreme ones to from_wire_bytes. The last part
 * seals real chunks under the header digest, flips bits in one header byte and tries to open them
 * with the digest of the changed header.
 */
#include "qor_zelvar_crypto/envelope/wire_v2.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qor_zelvar_crypto/chunk_stream.hpp"

namespace qor_zelvar_crypto::envelope {
namespace {

namespace secret = qor_zelvar_platform::secret;
using chunk_stream::EncryptedChunk;
using Bytes = std::vector<std::uint8_t>;

// Values wrap at 256: a seed of 0x30 gives 0x30, 0x3d, 0x4a and so on. Because 13 is odd, 256
// successive bytes are all different, so a field written at a shifted place does not match by
// accident.
Bytes pattern(std::size_t length, std::uint8_t seed) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(seed + 13 * i);
  return bytes;
}

template <std::size_t N>
std::array<std::uint8_t, N> pattern_array(std::uint8_t seed) {
  std::array<std::uint8_t, N> out{};
  const Bytes bytes = pattern(N, seed);
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// Each call returns an equal value, so tests may change their copy or compare against a fresh one.
ZelvarEnvelopeV2 sample_envelope(bool with_salt) {
  ZelvarEnvelopeV2 envelope;
  envelope.hybrid_ct.ml_kem_ct = pattern(1568, 0x30);
  envelope.hybrid_ct.ephemeral_x25519_pk = pattern_array<32>(0x90);
  // Two records of different length, with only the last one marked final, make swapped records or
  // flags visible.
  envelope.chunks = {EncryptedChunk{0, false, pattern(20, 0x01)}, EncryptedChunk{1, true, pattern(16, 0x77)}};
  // Eight different bytes, so a wrong byte order cannot pass.
  envelope.expires_at_unix = 0x0102030405060708ULL;
  envelope.burn_on_receive = true;
  envelope.view_only_no_save = false;
  envelope.requires_server_shard = true;
  envelope.envelope_id = pattern_array<16>(0xC0);
  if (with_salt) envelope.pin_salt = pattern_array<16>(0x55);
  envelope.mode_id = 3;
  return envelope;
}

// Builds wire bytes field by field, straight from the format's tables.
class WireBuilder {
 public:
  WireBuilder& u8(std::uint8_t value) { return big_endian(value, 1); }
  WireBuilder& u32(std::uint32_t value) { return big_endian(value, 4); }
  WireBuilder& u64(std::uint64_t value) { return big_endian(value, 8); }
  // Adds no length in front; record writes its own.
  WireBuilder& raw(std::span<const std::uint8_t> bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  WireBuilder& text(std::string_view value) {
    out_.insert(out_.end(), value.begin(), value.end());
    return *this;
  }
  // A record is a 4-byte index, a final byte and a 4-byte length, nine bytes in all, then the
  // ciphertext. The final byte is a plain number so that tests can also write values the format
  // forbids.
  WireBuilder& record(std::uint32_t index, std::uint8_t final_byte, const Bytes& ciphertext) {
    return u32(index).u8(final_byte).u32(static_cast<std::uint32_t>(ciphertext.size())).raw(ciphertext);
  }
  [[nodiscard]] Bytes bytes() const { return out_; }

 private:
  WireBuilder& big_endian(std::uint64_t value, int width) {
    // Starts at the highest byte: for a width of 4 the shifts are 24, 16, 8 and 0, so 2 is written
    // as 00 00 00 02.
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(value >> shift));
    return *this;
  }
  Bytes out_;
};

// The sample's header, with a chosen flags byte and count: magic, version, the constant 1, mode, flags,
// id, expiry, the X25519 key before the ML-KEM ciphertext, the salt, the count.
WireBuilder sample_header(bool with_salt, std::uint8_t flags, std::uint32_t count) {
  const ZelvarEnvelopeV2 sample = sample_envelope(with_salt);
  WireBuilder builder;
  // These fields fill bytes 0 to 31: the magic at 0, version at 4, mode at 6, flags at 7, the id
  // from 8 and the expiry from 24.
  builder.text("QORZ").u8(2).u8(1).u8(3).u8(flags).raw(sample.envelope_id).u64(0x0102030405060708ULL);
  // The X25519 key starts at byte 32 and the ML-KEM ciphertext at 64, which puts the next field at
  // 1632.
  builder.raw(sample.hybrid_ct.ephemeral_x25519_pk).raw(sample.hybrid_ct.ml_kem_ct);
  // Depends on the argument and not on the flags byte, so a test can announce a salt in the flags
  // and leave it out.
  if (with_salt) builder.raw(*sample.pin_salt);
  return builder.u32(count);
}

// Flags of the sample: burn-on-receive (bit 1) and server shard (bit 3), plus bit 0 with a salt.
std::uint8_t sample_flags(bool with_salt) {
  return with_salt ? 0x0B : 0x0A;
}

// Comes to 1690 bytes without a salt: 1636 for the header, 29 for the first record and 25 for the
// second. The salt adds 16.
Bytes sample_wire(bool with_salt) {
  return sample_header(with_salt, sample_flags(with_salt), 2)
      .record(0, 0, pattern(20, 0x01))
      .record(1, 1, pattern(16, 0x77))
      .bytes();
}

Bytes openssl_sha256(std::span<const std::uint8_t> data) {
  Bytes digest(32);
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr), 1);
  return digest;
}

// ---------------------------------------------------------------------------------------------------
// Writing

class WireWriting : public testing::TestWithParam<bool> {};

TEST_P(WireWriting, WritesTheHeaderAndRecordsFieldByField) {
  const bool with_salt = GetParam();
  const ZelvarEnvelopeV2 envelope = sample_envelope(with_salt);
  const Bytes expected = sample_wire(with_salt);

  const auto wire = envelope.to_wire_bytes();
  ASSERT_TRUE(wire.has_value());
  EXPECT_EQ(*wire, expected);

  const auto header = envelope.canonical_header_bytes();
  ASSERT_TRUE(header.has_value());
  // Without a salt the header is 8 + 16 + 8 + 32 + 1568 + 4 = 1636 bytes, the last four being the
  // chunk count. The header is therefore an exact prefix of the wire.
  ASSERT_EQ(header->size(), with_salt ? 1652U : 1636U);
  EXPECT_EQ(*header, Bytes(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(header->size())));

  const auto digest = envelope.policy_aad_digest();
  ASSERT_TRUE(digest.has_value());
  // The policy digest is a plain SHA-256 of the header bytes, with no label or key.
  EXPECT_EQ(Bytes(digest->begin(), digest->end()), openssl_sha256(*header));
}

// Starts from the hand-built bytes rather than from the writer's output, so matching mistakes in
// writer and reader cannot cancel out.
TEST_P(WireWriting, ReadsBackTheValueItWrote) {
  const bool with_salt = GetParam();
  const auto read = ZelvarEnvelopeV2::from_wire_bytes(sample_wire(with_salt));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, sample_envelope(with_salt));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutSalt, WireWriting, testing::Bool());

// Because the count is part of the digest, the number of chunks has to be known before the first
// one is sealed. Contents and indices are left out, so damage there does not show in this digest.
TEST(WireWriting, DigestCoversTheChunkCountButNoRecord) {
  ZelvarEnvelopeV2 envelope = sample_envelope(false);
  const auto original = envelope.policy_aad_digest();
  envelope.chunks[0].ciphertext[0] ^= 0xFF;
  envelope.chunks[1].index = 9;
  EXPECT_EQ(envelope.policy_aad_digest(), original);
  // An empty third record is enough, since only the count changes from 2 to 3.
  envelope.chunks.emplace_back();
  EXPECT_NE(envelope.policy_aad_digest(), original);
}

class MlKemCiphertextLength : public testing::TestWithParam<std::size_t> {};

// The header has no length field for this ciphertext, so another size would shift the fields after
// it. All three writing functions must refuse it with the same error.
TEST_P(MlKemCiphertextLength, OtherThan1568BytesCannotBeWritten) {
  ZelvarEnvelopeV2 envelope = sample_envelope(true);
  envelope.hybrid_ct.ml_kem_ct.resize(GetParam());
  const auto header = envelope.canonical_header_bytes();
  const auto digest = envelope.policy_aad_digest();
  const auto wire = envelope.to_wire_bytes();
  ASSERT_FALSE(header.has_value());
  ASSERT_FALSE(digest.has_value());
  ASSERT_FALSE(wire.has_value());
  EXPECT_EQ(header.error(), CryptoError::InvalidCiphertext);
  EXPECT_EQ(digest.error(), CryptoError::InvalidCiphertext);
  EXPECT_EQ(wire.error(), CryptoError::InvalidCiphertext);
}

INSTANTIATE_TEST_SUITE_P(Table, MlKemCiphertextLength, testing::Values(0U, 1567U, 1569U));

// ---------------------------------------------------------------------------------------------------
// Reading: what the reader refuses

struct RefusedCase {
  std::string name;
  // A function rather than ready bytes, so the large inputs are built when their test runs and not
  // while the table is being registered.
  std::function<Bytes()> wire;
  CryptoError error;
};

class WireReaderRefuses : public testing::TestWithParam<RefusedCase> {};

TEST_P(WireReaderRefuses, WithTheFormatsError) {
  const auto read = ZelvarEnvelopeV2::from_wire_bytes(GetParam().wire());
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), GetParam().error);
}

// Works on its own copy; at throws if the offset lies outside the wire.
Bytes with_byte(Bytes wire, std::size_t offset, std::uint8_t value) {
  wire.at(offset) = value;
  return wire;
}

// For shortening only: a length beyond the end would append zeros.
Bytes cut_to(Bytes wire, std::size_t length) {
  wire.resize(length);
  return wire;
}

// Nine bytes per record with rising indices and only the last one final, so the wire is valid in
// every respect except, for a bad case, its count.
Bytes many_empty_records(std::uint32_t count) {
  WireBuilder builder = sample_header(false, 0, count);
  for (std::uint32_t i = 0; i < count; ++i) builder.record(i, i + 1 == count ? 1 : 0, {});
  return builder.bytes();
}

constexpr auto kMalformed = CryptoError::MalformedWireV2;
constexpr auto kUnsupported = CryptoError::UnsupportedProtocolVersion;

// Rows with two faults fix the order of the checks: a wire that is both too short and of version 1
// is malformed, and so is one with both a wrong magic and a wrong version. The version error is
// left for input of full length with the right magic. Flag values from 16 up use bits the format
// does not define. With flags 15 and no salt, the wire has 1645 bytes where a salted header alone
// needs 1652.
INSTANTIATE_TEST_SUITE_P(
    Table, WireReaderRefuses,
    testing::Values(
        RefusedCase{"Empty", [] { return Bytes{}; }, kMalformed},
        RefusedCase{"OneByteShortOfAHeader", [] { return cut_to(sample_wire(false), 1635); }, kMalformed},
        RefusedCase{"HeaderWithoutItsDeclaredRecord", [] { return sample_header(false, 0, 1).bytes(); }, kMalformed},
        RefusedCase{"OtherMagic", [] { return with_byte(sample_wire(false), 3, 'X'); }, kMalformed},
        RefusedCase{"VersionOne", [] { return with_byte(sample_wire(false), 4, 1); }, kUnsupported},
        RefusedCase{"VersionThree", [] { return with_byte(sample_wire(true), 4, 3); }, kUnsupported},
        RefusedCase{"VersionOneCutTo1635Bytes", [] { return cut_to(with_byte(sample_wire(false), 4, 1), 1635); },
                    kMalformed},
        RefusedCase{"OtherMagicAndVersion", [] { return with_byte(with_byte(sample_wire(false), 0, 'q'), 4, 1); },
                    kMalformed},
        RefusedCase{"FlagsSixteen", [] { return with_byte(sample_wire(false), 7, 16); }, kMalformed},
        RefusedCase{"FlagsHighBit", [] { return with_byte(sample_wire(false), 7, 0x80); }, kMalformed},
        RefusedCase{"FlagsFifteenWithoutRoomForTheSalt",
                    [] { return sample_header(false, 15, 1).record(0, 1, {}).bytes(); }, kMalformed},
        RefusedCase{"CountZero", [] { return sample_header(false, 0, 0).bytes(); }, kMalformed},
        RefusedCase{"Count100001", [] { return many_empty_records(100001); }, kMalformed},
        RefusedCase{"CountTwoWithOneRecord",
                    [] {
                      // The single record is complete in itself, so the missing second one is the
                      // only fault.
                      return sample_header(true, 1, 2).record(0, 1, {1, 2}).bytes();
                    },
                    kMalformed},
        RefusedCase{"FinalByteTwo",
                    [] {
                      // Only 0 and 1 are accepted as a final byte; other nonzero values do not
                      // count as true.
                      return sample_header(false, 0, 1).record(0, 2, {1, 2}).bytes();
                    },
                    kMalformed},
        RefusedCase{"TrailingByte",
                    [] {
                      // The records must use up the wire exactly, so nothing can be appended
                      // without being noticed.
                      Bytes wire = sample_wire(true);
                      wire.push_back(0);
                      return wire;
                    },
                    kMalformed},
        RefusedCase{"RecordShorterThanNineBytes",
                    [] { return sample_header(false, 0, 1).u32(0).u8(1).u8(0).u8(0).u8(0).bytes(); }, kMalformed},
        RefusedCase{"CiphertextOneBytePastTheEnd",
                    [] {
                      // Announces four ciphertext bytes but holds three. The next row announces
                      // 0xFFFFFFFF, where adding the length to an offset in 32 bits would wrap
                      // round and slip past a bounds check.
                      return sample_header(false, 0, 1).u32(0).u8(1).u32(4).raw(Bytes{1, 2, 3}).bytes();
                    },
                    kMalformed},
        RefusedCase{"HugeCiphertextLength",
                    [] { return sample_header(false, 0, 1).u32(0).u8(1).u32(0xFFFFFFFFU).raw(Bytes(64)).bytes(); },
                    kMalformed}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------------
// Reading: what the reader accepts

TEST(WireReaderAccepts, TheSmallestEnvelopeWithAndWithoutSalt) {
  // One record with an empty ciphertext, the header plus nine bytes. The reader checks the layout
  // only and does not ask whether such a chunk could ever be opened.
  const Bytes plain = sample_header(false, 0, 1).record(0, 1, {}).bytes();
  const Bytes salted = sample_header(true, 1, 1).record(0, 1, {}).bytes();
  ASSERT_EQ(plain.size(), 1645U);
  ASSERT_EQ(salted.size(), 1661U);
  const auto plain_read = ZelvarEnvelopeV2::from_wire_bytes(plain);
  const auto salted_read = ZelvarEnvelopeV2::from_wire_bytes(salted);
  ASSERT_TRUE(plain_read.has_value());
  ASSERT_TRUE(salted_read.has_value());
  EXPECT_FALSE(plain_read->pin_salt.has_value());
  EXPECT_EQ(salted_read->pin_salt, sample_envelope(true).pin_salt);
  EXPECT_EQ(plain_read->chunks, (std::vector<EncryptedChunk>{EncryptedChunk{0, true, {}}}));
}

// Together with the refused count of 100001, this places the limit at exactly 100,000 records.
TEST(WireReaderAccepts, TheLargestChunkCount) {
  const auto read = ZelvarEnvelopeV2::from_wire_bytes(many_empty_records(100000));
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->chunks.size(), 100000U);
  EXPECT_EQ(read->chunks.back().index, 99999U);
  EXPECT_TRUE(read->chunks.back().is_final);
}

TEST(WireReaderAccepts, FlagsFifteenAsAllThreeBoolsAndASalt) {
  // 15 is 1 + 2 + 4 + 8: salt, burn-on-receive, view-only and server shard.
  const auto read = ZelvarEnvelopeV2::from_wire_bytes(sample_header(true, 15, 1).record(0, 1, {9}).bytes());
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->burn_on_receive);
  EXPECT_TRUE(read->view_only_no_save);
  EXPECT_TRUE(read->requires_server_shard);
  EXPECT_TRUE(read->pin_salt.has_value());
}

TEST(WireReaderAccepts, RecordsInWhateverIndexOrderTheyCome) {
  // Indices 5, 0, 7 with the final mark in the middle still read, and the chunks keep their wire
  // order. Whoever opens the chunks has to check sequence and ending.
  const Bytes wire = sample_header(false, 0, 3).record(5, 0, {1}).record(0, 1, {2, 2}).record(7, 0, {}).bytes();
  const auto read = ZelvarEnvelopeV2::from_wire_bytes(wire);
  ASSERT_TRUE(read.has_value());
  const std::vector<EncryptedChunk> expected = {EncryptedChunk{5, false, {1}}, EncryptedChunk{0, true, {2, 2}},
                                                EncryptedChunk{7, false, {}}};
  EXPECT_EQ(read->chunks, expected);
}

// The value of byte 5 is dropped on reading and written as 1 again, so reading and rewriting does
// not always give back the input bytes.
TEST(WireReaderAccepts, AnyValueOfByteFiveAndWritesOneThere) {
  const Bytes original = sample_wire(true);
  ASSERT_EQ(original[5], 1);
  for (const int value : {0, 2, 0x7F, 0xFF}) {
    SCOPED_TRACE(value);
    const auto read = ZelvarEnvelopeV2::from_wire_bytes(with_byte(original, 5, static_cast<std::uint8_t>(value)));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, sample_envelope(true));
    EXPECT_EQ(read->to_wire_bytes(), original);
  }
}

// ---------------------------------------------------------------------------------------------------
// The header digest that the chunks bind

std::array<std::uint8_t, 40> traffic_bytes() {
  std::array<std::uint8_t, 40> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0x21 + 5 * i);
  return bytes;
}

// Built from fixed bytes, so the sealing helper and the opening test get equal keys from separate
// calls.
hybrid_kem::TrafficKeyMaterial traffic_keys() {
  return hybrid_kem::TrafficKeyMaterial(secret::SecretArray<40>(traffic_bytes()));
}

// A wire envelope whose two chunks were sealed under the digest of its own header.
Bytes sealed_sample_wire() {
  ZelvarEnvelopeV2 envelope = sample_envelope(true);
  const Bytes payload = pattern(5000, 0x42);
  // Two empty chunks give the digest its final count before anything is sealed. The 5000 payload
  // bytes at 4096 per chunk then make exactly two, one of 4096 and one of 904, so the header stays
  // as digested when the real chunks replace them.
  envelope.chunks.assign(2, EncryptedChunk{});
  const auto digest = envelope.policy_aad_digest();
  EXPECT_TRUE(digest.has_value());
  auto chunks = chunk_stream::seal_reader_with_policy_aad(std::span<const std::uint8_t>(payload), traffic_keys(),
                                                          envelope.mode_id, envelope.envelope_id, 4096, *digest);
  EXPECT_TRUE(chunks.has_value() && chunks->size() == 2);
  envelope.chunks = std::move(*chunks);
  const auto wire = envelope.to_wire_bytes();
  EXPECT_TRUE(wire.has_value());
  return *wire;
}

struct HeaderChange {
  std::string name;
  std::size_t offset;
  // Zero leaves the byte as it is, which the control row relies on.
  std::uint8_t xor_mask;
  bool still_opens;
};

class HeaderBinding : public testing::TestWithParam<HeaderChange> {};

TEST_P(HeaderBinding, AChangedHeaderByteStillReadsButNoChunkOpens) {
  Bytes wire = sealed_sample_wire();
  // The table leaves flag bit 0 alone. Clearing it would make the reader take the salt for the
  // chunk count and fail before the chunks are tried.
  wire.at(GetParam().offset) ^= GetParam().xor_mask;
  const auto read = ZelvarEnvelopeV2::from_wire_bytes(wire);
  ASSERT_TRUE(read.has_value());
  // Recomputed from the changed header, as a receiver would do. Mode and id are also taken from
  // the value just read, so nothing from the sealing side is carried over.
  const auto digest = read->policy_aad_digest();
  ASSERT_TRUE(digest.has_value());

  secret::SecretBytes destination;
  const auto opened = chunk_stream::unseal_to_writer_with_policy_aad(read->chunks, traffic_keys(), read->mode_id,
                                                                     read->envelope_id, *digest, destination);
  if (GetParam().still_opens) {
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(destination.copy_to_vector(), pattern(5000, 0x42));
  } else {
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), CryptoError::AeadAuthentication);
    // A failed opening must not leave partial cleartext in the destination.
    EXPECT_TRUE(destination.empty());
  }
}

// Offsets follow the header layout: 8 + 15 is the last id byte, 64 + 1567 the last ciphertext byte
// and 1632 the first salt byte. At 24 + 7 the mask turns the lowest expiry byte from 0x08 into
// 0x09, one second later. The mask 0xFE makes byte 5 0xFF, and the chunks still open because the
// digest is computed with 1 in that place.
INSTANTIATE_TEST_SUITE_P(
    Table, HeaderBinding,
    testing::Values(HeaderChange{"Unchanged", 0, 0x00, true}, HeaderChange{"ByteFive", 5, 0xFE, true},
                    HeaderChange{"ModeId", 6, 0x01, false}, HeaderChange{"BurnOnReceiveFlag", 7, 0x02, false},
                    HeaderChange{"ViewOnlyFlag", 7, 0x04, false}, HeaderChange{"ServerShardFlag", 7, 0x08, false},
                    HeaderChange{"EnvelopeIdByte", 8 + 15, 0x01, false},
                    HeaderChange{"ExpiryOneSecondLater", 24 + 7, 0x01, false},
                    HeaderChange{"X25519KeyByte", 32, 0x80, false},
                    HeaderChange{"MlKemCiphertextByte", 64 + 1567, 0x01, false},
                    HeaderChange{"PinSaltByte", 1632, 0x01, false}),
    [](const testing::TestParamInfo<HeaderChange>& info) { return info.param.name; });

}  // namespace
}  // namespace qor_zelvar_crypto::envelope
