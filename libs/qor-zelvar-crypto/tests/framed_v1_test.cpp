// Framed seals of version 1: metadata and payload in the legacy frame inside a version 1 envelope, the
// compression decision and its 95 % rule, the report, and every fault of the framed unseal. Frames are
// read back and gzip sizes computed with nlohmann::json and zlib directly, not with the library.
#include "qor_zelvar_crypto/envelope/framed_v1.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qor_zelvar_crypto/envelope.hpp"
#include "qor_zelvar_platform/random_testing.hpp"

namespace qor_zelvar_crypto::envelope {
namespace {

using hybrid_kem::HybridKeyPair;
using qor_zelvar_platform::random::testing::ScopedRandomFailure;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kLinkMode = 3;
constexpr std::uint8_t kInboxMode = 4;

// Each call generates a new pair. EnvelopeErrorsPassThroughUnchanged depends on that: it opens an
// envelope with a second pair and expects authentication to fail.
HybridKeyPair make_pair() {
  return std::move(HybridKeyPair::generate().value());
}

// One repeated byte, which deflate shrinks to a tiny share at the sizes where compression is
// tried, so these payloads meet the 95 % rule by a wide margin.
Bytes letters(std::size_t size) {
  return Bytes(size, 'a');
}

// Deterministic bytes that deflate cannot shrink.
Bytes noise(std::size_t size, std::uint64_t seed) {
  Bytes out(size);
  for (auto& b : out) {
    // A linear congruential step. The unsigned arithmetic wraps modulo 2^64, so one seed gives the
    // same bytes on every platform.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of such a generator repeat with short periods that deflate could exploit, so
    // the top byte is taken.
    b = static_cast<std::uint8_t>(seed >> 56);
  }
  return out;
}

Bytes bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

Bytes concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
  std::size_t total = 0;
  for (const auto part : parts) total += part.size();
  // The output needs its full size up front, because std::copy writes through iterators and does
  // not grow the vector.
  Bytes out(total);
  auto at = out.begin();
  // std::copy returns the position after the last byte written, which is where the next part
  // starts.
  for (const auto part : parts) at = std::copy(part.begin(), part.end(), at);
  return out;
}

Bytes openssl_sha256(std::span<const std::uint8_t> input) {
  Bytes digest(SHA256_DIGEST_LENGTH);
  SHA256(input.data(), input.size(), digest.data());
  return digest;
}

// One gzip member at level 1, as zlib makes it.
Bytes zlib_gzip(const Bytes& input) {
  // Zeroing sets zalloc, zfree and opaque to null, which tells zlib to use its default allocator.
  // deflateInit2 reads these fields, so they must be set before it runs.
  z_stream z{};
  // Window bits 31 are 15 for a 32 KiB window plus 16 for a gzip wrapper instead of a zlib one.
  // Level, window, memory level and strategy all shape the output, and the compression test
  // compares it byte for byte with the library's frame body, so a change here can break that
  // comparison.
  deflateInit2(&z, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  // deflateBound is an upper limit for compressing the input in one pass, so the single Z_FINISH
  // call below has room to end the stream. It needs the initialised stream, as the limit depends
  // on its parameters.
  Bytes out(deflateBound(&z, input.size()) + 64);
  // next_in is a pointer to non-const unless zlib is built with ZLIB_CONST; zlib does not write to
  // the input.
  z.next_in = const_cast<Bytes::value_type*>(input.data());
  z.avail_in = static_cast<uInt>(input.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes zlib_gunzip(const Bytes& input, std::size_t expected_size) {
  z_stream z{};
  inflateInit2(&z, 31);
  // The spare byte shows a stream that holds more than expected: the result is then one byte too
  // long and the caller's comparison fails, where an exact buffer would cut it to a matching
  // length.
  Bytes out(expected_size + 1);
  z.next_in = const_cast<Bytes::value_type*>(input.data());
  z.avail_in = static_cast<uInt>(input.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// Sets what a caller supplies and leaves digest, compression and uncompressed size unset, since
// sealing computes those. The fixed time lets a test compare the exact number in the JSON.
PayloadMetadata metadata(std::optional<std::string> name, std::string mime = "text/plain") {
  PayloadMetadata m;
  m.mime_type = std::move(mime);
  m.file_name = std::move(name);
  m.sent_at_unix = 1'700'000'059;
  return m;
}

// The legacy frame as its layout defines it: u32 big-endian JSON length, the JSON, the body.
struct Frame {
  // ordered_json keeps the keys in the order of the text, which plain nlohmann::json would sort,
  // so keys_of can check the order in which they were written.
  nlohmann::ordered_json metadata;
  Bytes body;
};

// Opens the envelope with the plain unseal, which returns the frame bytes, and takes the frame
// apart by hand. A framed seal is thus checked without the framed unseal, which might hide a
// matching error on both sides.
Frame frame_inside(const HybridKeyPair& pair, const ZelvarEnvelope& envelope) {
  const Bytes plain = unseal_in_memory(pair, envelope).value().copy_to_vector();
  EXPECT_GE(plain.size(), 4U);
  // Each byte is widened before the shift, as a byte of 0x80 or more moved 24 places would not fit
  // a 32-bit int. Bytes 0, 0, 1, 44 give 256 + 44 = 300.
  const std::size_t json_length = (std::size_t{plain[0]} << 24) | (std::size_t{plain[1]} << 16) |
                                  (std::size_t{plain[2]} << 8) | std::size_t{plain[3]};
  const std::string json(plain.begin() + 4, plain.begin() + 4 + static_cast<std::ptrdiff_t>(json_length));
  return Frame{nlohmann::ordered_json::parse(json),
               Bytes(plain.begin() + 4 + static_cast<std::ptrdiff_t>(json_length), plain.end())};
}

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// ---- Sealing ----

TEST(FramedV1, CarriesNameTimeAndMimeTypeExactlyAsGivenWithThePayloadDigest) {
  const HybridKeyPair pair = make_pair();
  // The outer spaces, the dots and the slash are deliberate: the name must come back as given,
  // without trimming or path clean-up. Whoever uses the name as a path has to deal with such
  // parts.
  const PayloadMetadata given = metadata(" ..reports/Q3 summary.exe ", "application/x-msdownload");
  // 1000 bytes lie below the 65536 at which compression is first tried, so the body stays plain
  // although the switch is on, and both sizes in the report are 1000.
  const Bytes payload = noise(1000, 7);
  const Bytes token = bytes_of("hold-to-unseal-17");
  const auto report =
      seal_framed_in_memory_with_report(pair.public_key(), kLinkMode, given, payload, token, std::nullopt, true);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->original_bytes, 1000U);
  EXPECT_EQ(report->compressed_body_bytes, 1000U);
  EXPECT_FALSE(report->was_compressed);
  const ZelvarEnvelope& envelope = report->sealed_envelope;
  EXPECT_EQ(envelope.mode_id, kLinkMode);
  EXPECT_FALSE(envelope.pin_salt.has_value());
  // The token digest covers a fixed label, then the envelope id, then the token, so the same token
  // gives different digests in envelopes with different ids. The vector made from the label lives
  // until the end of this statement, which keeps the span over it valid while concat copies.
  const Bytes hold_input = concat({bytes_of("Qor-Zelvar-v1-HoldToken"), envelope.envelope_id, token});
  ASSERT_TRUE(envelope.hold_to_unseal_token_hash.has_value());
  EXPECT_EQ(Bytes(envelope.hold_to_unseal_token_hash->begin(), envelope.hold_to_unseal_token_hash->end()),
            openssl_sha256(hold_input));

  const Frame frame = frame_inside(pair, envelope);
  // The whole list is compared, so this also shows that a plain body has no compression or
  // uncompressed_bytes key at all, not even one holding null.
  EXPECT_EQ(keys_of(frame.metadata),
            (std::vector<std::string>{"mime_type", "file_name", "sent_at_unix", "payload_sha256"}));
  EXPECT_EQ(frame.metadata["file_name"], " ..reports/Q3 summary.exe ");
  EXPECT_EQ(frame.metadata["sent_at_unix"], 1'700'000'059U);
  // The digest is written as a JSON array of numbers, not as hex or base64 text, which is why it
  // can be read straight into a byte vector.
  EXPECT_EQ(frame.metadata["payload_sha256"].get<Bytes>(), openssl_sha256(payload));
  EXPECT_EQ(frame.body, payload);

  // The envelope goes through its JSON text first, so the fields needed for unsealing must survive
  // being written and parsed.
  const auto opened =
      unseal_framed_in_memory_with_pin(pair, ZelvarEnvelope::from_json(envelope.to_json()).value(), std::nullopt);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->metadata.file_name, given.file_name);
  EXPECT_EQ(opened->metadata.sent_at_unix, given.sent_at_unix);
  EXPECT_EQ(opened->metadata.mime_type, given.mime_type);
  EXPECT_FALSE(opened->metadata.compression.has_value());
  EXPECT_FALSE(opened->metadata.uncompressed_bytes.has_value());
  EXPECT_EQ(opened->payload.copy_to_vector(), payload);
}

// One decision: compress is the switch the caller passes, expect_gzip the outcome. They differ
// where size, name or too small a gain overrules the switch.
struct CompressionCase {
  std::string behaviour;
  Bytes payload;
  std::optional<std::string> file_name;
  bool compress;
  bool expect_gzip;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label for the
// parameter; otherwise it would fall back to dumping the object's raw bytes.
void PrintTo(const CompressionCase& c, std::ostream* os) {
  *os << c.behaviour;
}

class FramedV1Compression : public testing::TestWithParam<CompressionCase> {};

TEST_P(FramedV1Compression, GzipIsUsedExactlyWhereTheDecisionAndTheGainAllow) {
  const HybridKeyPair pair = make_pair();
  const auto& c = GetParam();
  const auto report = seal_framed_in_memory_with_report(pair.public_key(), kInboxMode, metadata(c.file_name), c.payload,
                                                        std::nullopt, std::nullopt, c.compress);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->was_compressed, c.expect_gzip);
  EXPECT_EQ(report->original_bytes, c.payload.size());

  const Frame frame = frame_inside(pair, report->sealed_envelope);
  EXPECT_EQ(report->compressed_body_bytes, frame.body.size());
  if (c.expect_gzip) {
    // Equality with zlib's own output pins level 1 as well as the format: a body made at another
    // level would still expand correctly and pass the next check.
    EXPECT_EQ(frame.body, zlib_gzip(c.payload));
    EXPECT_EQ(zlib_gunzip(frame.body, c.payload.size()), c.payload);
    EXPECT_EQ(frame.metadata["compression"], "gzip");
    EXPECT_EQ(frame.metadata["uncompressed_bytes"], c.payload.size());
  } else {
    // In the plain form the two compression keys are left out, and compressed_body_bytes, checked
    // above, equals the payload size.
    EXPECT_EQ(frame.body, c.payload);
    EXPECT_FALSE(frame.metadata.contains("compression"));
    EXPECT_FALSE(frame.metadata.contains("uncompressed_bytes"));
  }
  EXPECT_EQ(frame.metadata["payload_sha256"].get<Bytes>(), openssl_sha256(c.payload));

  const auto opened = unseal_framed_in_memory_with_pin(pair, report->sealed_envelope, std::nullopt);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->payload.copy_to_vector(), c.payload);
  EXPECT_EQ(opened->metadata.compression, c.expect_gzip ? std::optional<std::string>("gzip") : std::nullopt);
}

// Each refusal has one cause. 65535 and 65536 letters sit on either side of the size limit. The
// 70000 letters would compress well, so the name photos.zip alone rules them out. The 70000 noise
// bytes pass the size and name checks, but their gzip form is larger than 95 % of the payload.
INSTANTIATE_TEST_SUITE_P(
    Decisions, FramedV1Compression,
    testing::Values(
        CompressionCase{"switch off", letters(65536), std::nullopt, false, false},
        CompressionCase{"65535 bytes are never compressed", letters(65535), std::nullopt, true, false},
        CompressionCase{"65536 letters without a name are compressed", letters(65536), std::nullopt, true, true},
        CompressionCase{"a name of a compressed format", letters(70000), "photos.zip", true, false},
        CompressionCase{"incompressible bytes keep their plain form", noise(70000, 3), "data.bin", true, false}));

// A payload of `length` bytes (noise, then letters) whose level-1 gzip is exactly `target` bytes.
std::optional<Bytes> payload_with_gzip_size(std::size_t length, std::size_t target) {
  // The first noisy bytes come from the generator and resize fills the rest with letters, so
  // raising noisy by one swaps one cheap byte for a costly one and the gzip size moves in small
  // steps.
  const auto build = [&](std::size_t noisy, std::uint64_t seed) {
    Bytes payload = noise(noisy, seed);
    payload.resize(length, 'a');
    return payload;
  };
  // With one seed the gzip sizes may step over the target, so other noise is tried, up to 40
  // seeds, before giving up.
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    // Bisection for the smallest noisy count whose gzip size reaches the target, looking at the
    // half-open range from low to high.
    std::size_t low = 0;
    std::size_t high = length;
    while (low < high) {  // the gzip size grows with the share of noise
      const std::size_t mid = (low + high) / 2;
      if (zlib_gzip(build(mid, seed)).size() < target) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    // Growth is not strictly even from byte to byte, so the bisection lands near a hit and not
    // surely on it; 32 counts on each side are tried one by one. The start is clamped at 0 because
    // low - 32 would wrap in unsigned arithmetic, and noisy stays within length so that resize
    // does not cut noise off.
    for (std::size_t noisy = low > 32 ? low - 32 : 0; noisy <= low + 32 && noisy <= length; ++noisy) {
      Bytes payload = build(noisy, seed);
      if (zlib_gzip(payload).size() == target) return payload;
    }
  }
  return std::nullopt;
}

TEST(FramedV1Compression95, AGzipFormOfExactly95PercentIsKeptAndOneByteMoreIsNot) {
  const HybridKeyPair pair = make_pair();
  // The length must also reach 65536, or compression would not be tried at all.
  constexpr std::size_t kLength = 65'540;  // a multiple of 20
  // 65540 / 20 = 3277 and 3277 * 19 = 62263, a whole number, so the limit involves no rounding. A
  // gzip form of 62263 bytes is kept; at 62264 the payload goes in plain.
  constexpr std::size_t kNinetyFivePercent = kLength / 20 * 19;
  for (const std::size_t target : {kNinetyFivePercent, kNinetyFivePercent + 1}) {
    const auto payload = payload_with_gzip_size(kLength, target);
    ASSERT_TRUE(payload.has_value()) << "no payload gzips to " << target << " bytes";
    const auto report = seal_framed_in_memory_with_report(pair.public_key(), kLinkMode, metadata(std::nullopt),
                                                          *payload, std::nullopt, std::nullopt, true);
    ASSERT_TRUE(report.has_value());
    const bool kept = target == kNinetyFivePercent;
    EXPECT_EQ(report->was_compressed, kept) << target;
    EXPECT_EQ(report->compressed_body_bytes, kept ? target : kLength);
    EXPECT_EQ(unseal_framed_in_memory_with_pin(pair, report->sealed_envelope, std::nullopt)->payload.copy_to_vector(),
              *payload);
  }
}

TEST(FramedV1, ComputesDigestAndCompressionFieldsWhateverTheCallerSetAndLeavesTheCallersCopyAlone) {
  const HybridKeyPair pair = make_pair();
  // The noise is too short to be compressed and the letters are compressed, so the overwriting is
  // checked both where the two compression fields must vanish and where they must be filled in.
  for (const Bytes& payload : {noise(500, 9), letters(100000)}) {
    PayloadMetadata given = metadata("notes.txt");
    // Wrong on purpose: neither payload is sealed with deflate or has 7 bytes. If sealing passed
    // these through, the checks after unsealing would see them.
    given.compression = "deflate";
    given.uncompressed_bytes = 7;
    given.payload_sha256 = std::array<std::uint8_t, 32>{};
    const PayloadMetadata before = given;
    const auto envelope = seal_framed_in_memory_with_options(pair.public_key(), kLinkMode, given, payload, std::nullopt,
                                                             std::nullopt, true);
    ASSERT_TRUE(envelope.has_value());
    // Sealing has to fill in its computed fields on a copy of its own; the caller's object must
    // compare equal to what it was before the call.
    EXPECT_EQ(given, before);
    const auto opened = unseal_framed_in_memory_with_pin(pair, *envelope, std::nullopt);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    const bool compressed = payload.size() == 100000;
    EXPECT_EQ(opened->metadata.compression, compressed ? std::optional<std::string>("gzip") : std::nullopt);
    EXPECT_EQ(opened->metadata.uncompressed_bytes, compressed ? std::optional<std::uint64_t>(100000) : std::nullopt);
    ASSERT_TRUE(opened->metadata.payload_sha256.has_value());
    EXPECT_EQ(Bytes(opened->metadata.payload_sha256->begin(), opened->metadata.payload_sha256->end()),
              openssl_sha256(payload));
    EXPECT_EQ(opened->payload.copy_to_vector(), payload);
  }
}

TEST(FramedV1, TheEnvelopeOfTheOptionsVariantCarriesNoHoldDigestOrSaltAndOpens) {
  const HybridKeyPair pair = make_pair();
  const auto envelope = seal_framed_in_memory_with_options(pair.public_key(), 1, metadata("a.txt"), letters(10),
                                                           std::nullopt, std::nullopt, true);
  ASSERT_TRUE(envelope.has_value());
  EXPECT_EQ(envelope->mode_id, 1);
  EXPECT_FALSE(envelope->hold_to_unseal_token_hash.has_value());
  EXPECT_FALSE(envelope->pin_salt.has_value());
  EXPECT_EQ(unseal_framed_in_memory_with_pin(pair, *envelope, std::nullopt)->payload.copy_to_vector(), letters(10));
}

TEST(FramedV1Pin, OpensOnlyWithThePinAndRefusesAMissingPinBeforeDecrypting) {
  const HybridKeyPair pair = make_pair();
  const auto report = seal_framed_in_memory_with_report(pair.public_key(), kLinkMode, metadata("a.txt"), letters(300),
                                                        std::nullopt, "2468", true);
  ASSERT_TRUE(report.has_value()) << report.error();
  // A copy that can be changed: the ciphertext is cleared further down.
  ZelvarEnvelope envelope = report->sealed_envelope;
  ASSERT_TRUE(envelope.pin_salt.has_value());
  EXPECT_EQ(unseal_framed_in_memory_with_pin(pair, envelope, "2468")->payload.copy_to_vector(), letters(300));
  // A wrong PIN gives the same error as a missing one, so the error does not tell a caller which
  // of the two happened.
  EXPECT_EQ(unseal_framed_in_memory_with_pin(pair, envelope, "8642").error(), CryptoError::AeadAuthentication);
  envelope.hybrid_ct.ml_kem_ct.clear();  // would be "invalid ciphertext" had decapsulation run
  EXPECT_EQ(to_string(unseal_framed_in_memory_with_pin(pair, envelope, std::nullopt).error()),
            "aead authentication failed");
}

// change edits the metadata or the recipient key before sealing, and null leaves both as they are.
// failing_draw counts from 0, while draws_attempted includes the draw that failed: failing draw 2
// means 3 attempts.
struct SealFaultCase {
  std::string behaviour;
  std::function<void(PayloadMetadata&, hybrid_kem::HybridPublicKey&)> change;
  std::optional<std::size_t> failing_draw;
  CryptoError expected;
  std::size_t draws_attempted;
};

void PrintTo(const SealFaultCase& c, std::ostream* os) {
  *os << c.behaviour;
}

class FramedV1SealFaults : public testing::TestWithParam<SealFaultCase> {};

TEST_P(FramedV1SealFaults, FailWithTheFirstFaultInOrder) {
  const HybridKeyPair pair = make_pair();
  hybrid_kem::HybridPublicKey recipient = pair.public_key();
  PayloadMetadata given = metadata("a.txt");
  if (GetParam().change) GetParam().change(given, recipient);
  // Armed after the key pair exists, so generating it can be neither failed nor counted. Without a
  // failing draw the index is 1000, far beyond the draws a seal makes in these cases.
  ScopedRandomFailure failure(GetParam().failing_draw.value_or(1000));
  const auto report =
      seal_framed_in_memory_with_report(recipient, kLinkMode, given, letters(70000), std::nullopt, std::nullopt, true);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error(), GetParam().expected) << report.error();
  EXPECT_EQ(failure.draws_seen(), GetParam().draws_attempted);
}

// The MIME type alone exceeds the 65536 bytes allowed for the metadata JSON.
void huge_mime_type(PayloadMetadata& m, hybrid_kem::HybridPublicKey&) {
  m.mime_type = std::string(70000, 'x');
}

// The draw counts pin the order of work. Metadata faults stop the seal at 0 draws, even with draw
// 0 set to fail, so the frame is built first. The envelope id is the first draw. The recipient key
// of the wrong length is refused after that one draw, before encapsulation draws anything.
INSTANTIATE_TEST_SUITE_P(
    Faults, FramedV1SealFaults,
    testing::Values(
        SealFaultCase{"metadata JSON over 65536 bytes", huge_mime_type, std::nullopt, CryptoError::ChunkSizeConfig, 0},
        SealFaultCase{"the frame is built before anything is drawn", huge_mime_type, 0, CryptoError::ChunkSizeConfig,
                      0},
        SealFaultCase{"a file name that is not UTF-8",
                      [](PayloadMetadata& m, hybrid_kem::HybridPublicKey&) { m.file_name = std::string("a\xff.txt"); },
                      std::nullopt, CryptoError::StreamIo, 0},
        SealFaultCase{"the envelope id cannot be drawn", nullptr, 0, CryptoError::EntropySource, 1},
        SealFaultCase{"an encapsulation draw fails", nullptr, 2, CryptoError::EntropySource, 3},
        SealFaultCase{"a recipient key of the wrong length",
                      [](PayloadMetadata&, hybrid_kem::HybridPublicKey& k) { k.ml_kem_ek.resize(1569); }, std::nullopt,
                      CryptoError::InvalidEncapsulationKey, 1}));

// ---- Unsealing: frames that do not carry a valid payload ----

struct FrameCase {
  std::string behaviour;
  std::function<Bytes()> frame;
  std::uint64_t ceiling;
  std::optional<CryptoError> expected;  // none: opens to kFramePayload
};

void PrintTo(const FrameCase& c, std::ostream* os) {
  *os << c.behaviour;
}

// The sizes 4999 and 5001 in the table below are one byte off this length, so they must change
// along with it.
const Bytes kFramePayload = letters(5000);

// The packer writes the metadata it is given without comparing it with the body, which is what
// allows frames here whose declared size, method or digest is false.
Bytes legacy_frame(const PayloadMetadata& m, const Bytes& body) {
  return pack_cleartext_frame(m, body).value().copy_to_vector();
}

// digest_of names the bytes to hash, by default the real payload. Other bytes give a digest that
// cannot match, and nullopt leaves the digest out.
PayloadMetadata frame_metadata(std::optional<std::string> compression, std::optional<std::uint64_t> uncompressed,
                               std::optional<Bytes> digest_of = kFramePayload) {
  PayloadMetadata m = metadata("a.txt");
  m.compression = std::move(compression);
  m.uncompressed_bytes = uncompressed;
  if (digest_of) {
    std::array<std::uint8_t, 32> digest{};
    const Bytes computed = openssl_sha256(*digest_of);
    std::copy(computed.begin(), computed.end(), digest.begin());
    m.payload_sha256 = digest;
  }
  return m;
}

// The body is the true gzip form and the digest is right, so a refusal comes from the method name,
// the declared size or the ceiling.
Bytes gzip_frame(std::optional<std::string> name, std::optional<std::uint64_t> declared) {
  return legacy_frame(frame_metadata(std::move(name), declared), zlib_gzip(kFramePayload));
}

class FramedV1UnsealFrames : public testing::TestWithParam<FrameCase> {};

TEST_P(FramedV1UnsealFrames, OpenOrFailAsTheFrameDeclares) {
  const HybridKeyPair pair = make_pair();
  const Bytes frame = GetParam().frame();
  // Sealed with the unframed function, which takes any bytes, so even a malformed frame is
  // properly encrypted and the error comes from reading the frame.
  const auto envelope = seal_in_memory_with_pin(pair.public_key(), kLinkMode, frame, std::nullopt, std::nullopt);
  ASSERT_TRUE(envelope.has_value());
  const auto opened = unseal_framed_in_memory_with_options(pair, *envelope, std::nullopt, GetParam().ceiling);
  if (GetParam().expected) {
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), *GetParam().expected) << opened.error();
  } else {
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(opened->payload.copy_to_vector(), kFramePayload);
  }
}

constexpr std::uint64_t k3GiB = 3'221'225'472;

// The ceiling is inclusive: 5000 passes at 5000 and fails at 4999. Declaring 5001 for 5000 bytes
// ends short and counts as malformed; declaring 4999 makes the output outgrow the declared size,
// which counts as a ceiling error. Method names are matched by exact case. Unreadable frames and
// digest mismatches share the error of a failed decryption.
INSTANTIATE_TEST_SUITE_P(
    Frames, FramedV1UnsealFrames,
    testing::Values(
        FrameCase{"plain frame", [] { return legacy_frame(frame_metadata(std::nullopt, std::nullopt), kFramePayload); },
                  k3GiB, std::nullopt},
        FrameCase{"compression named none",
                  [] { return legacy_frame(frame_metadata("none", std::nullopt), kFramePayload); }, k3GiB,
                  std::nullopt},
        FrameCase{"gzip frame", [] { return gzip_frame("gzip", kFramePayload.size()); }, k3GiB, std::nullopt},
        FrameCase{"gzip frame at a ceiling of exactly its size",
                  [] { return gzip_frame("gzip", kFramePayload.size()); }, kFramePayload.size(), std::nullopt},
        FrameCase{"gzip frame above the ceiling", [] { return gzip_frame("gzip", kFramePayload.size()); },
                  kFramePayload.size() - 1, CryptoError::DecompressionCeiling},
        FrameCase{"no digest: nothing compared",
                  [] { return legacy_frame(frame_metadata(std::nullopt, std::nullopt, std::nullopt), kFramePayload); },
                  k3GiB, std::nullopt},
        FrameCase{"GZIP in capitals", [] { return gzip_frame("GZIP", kFramePayload.size()); }, k3GiB,
                  CryptoError::UnsupportedCompression},
        FrameCase{"deflate", [] { return gzip_frame("deflate", kFramePayload.size()); }, k3GiB,
                  CryptoError::UnsupportedCompression},
        FrameCase{"gzip without uncompressed_bytes", [] { return gzip_frame("gzip", std::nullopt); }, k3GiB,
                  CryptoError::CompressedStreamMalformed},
        FrameCase{"gzip declaring 3221225473 bytes", [] { return gzip_frame("gzip", 3'221'225'473); }, k3GiB,
                  CryptoError::DecompressionCeiling},
        FrameCase{"gzip declaring one byte more than it holds", [] { return gzip_frame("gzip", 5001); }, k3GiB,
                  CryptoError::CompressedStreamMalformed},
        FrameCase{"gzip declaring one byte less than it holds", [] { return gzip_frame("gzip", 4999); }, k3GiB,
                  CryptoError::DecompressionCeiling},
        FrameCase{"digest of other bytes",
                  [] { return legacy_frame(frame_metadata(std::nullopt, std::nullopt, letters(4999)), kFramePayload); },
                  k3GiB, CryptoError::AeadAuthentication},
        FrameCase{"digest over the gzip form instead of the payload",
                  [] {
                    // Method, size and body are right here, so this shows that the digest is
                    // compared with the expanded bytes and not with the stored ones.
                    return legacy_frame(frame_metadata("gzip", kFramePayload.size(), zlib_gzip(kFramePayload)),
                                        zlib_gzip(kFramePayload));
                  },
                  k3GiB, CryptoError::AeadAuthentication},
        FrameCase{"a padded frame is not a legacy frame",
                  [] {
                    // The framed unseal of version 1 takes the first four bytes as a JSON length
                    // and does not look for the mark of the padded form.
                    return pack_cleartext_frame_padded(frame_metadata(std::nullopt, std::nullopt), kFramePayload)
                        .value()
                        .copy_to_vector();
                  },
                  k3GiB, CryptoError::AeadAuthentication},
        FrameCase{"three bytes",
                  [] {
                    // One byte short of the length field, so there is no length to read.
                    return Bytes{0, 0, 1};
                  },
                  k3GiB, CryptoError::AeadAuthentication},
        FrameCase{"metadata that is not JSON", [] { return Bytes{0, 0, 0, 2, '{', '{', 'x'}; }, k3GiB,
                  CryptoError::AeadAuthentication}));

TEST(FramedV1UnsealCeiling, TheFixedCeilingIs3GiB) {
  EXPECT_EQ(kFramedUnsealCeilingBytes, 3'221'225'472U);
  const HybridKeyPair pair = make_pair();
  // The frame declares 3 GiB while its body expands to 5000 bytes, so the limit is reached without
  // a payload of that size. One byte more is refused as over the ceiling in the table above.
  const auto envelope = seal_in_memory_with_pin(pair.public_key(), kLinkMode, gzip_frame("gzip", 3'221'225'472),
                                                std::nullopt, std::nullopt);
  ASSERT_TRUE(envelope.has_value());
  // At the ceiling the declared size is accepted and the stream is then found short.
  EXPECT_EQ(unseal_framed_in_memory_with_pin(pair, *envelope, std::nullopt).error(),
            CryptoError::CompressedStreamMalformed);
}

TEST(FramedV1UnsealErrors, EnvelopeErrorsPassThroughUnchanged) {
  const HybridKeyPair pair = make_pair();
  auto envelope = seal_framed_in_memory_with_options(pair.public_key(), kLinkMode, metadata("a.txt"), letters(10),
                                                     std::nullopt, std::nullopt, true);
  ASSERT_TRUE(envelope.has_value());
  ZelvarEnvelope other_version = *envelope;
  // Every fault below is made on its own copy, so each error has one cause and the original still
  // serves for the last check.
  other_version.version = 2;
  EXPECT_EQ(unseal_framed_in_memory_with_pin(pair, other_version, std::nullopt).error(),
            CryptoError::UnsupportedProtocolVersion);
  ZelvarEnvelope cut = *envelope;
  cut.chunks.clear();
  EXPECT_EQ(unseal_framed_in_memory_with_pin(pair, cut, std::nullopt).error(), CryptoError::ChunkSequence);
  EXPECT_EQ(unseal_framed_in_memory_with_pin(make_pair(), *envelope, std::nullopt).error(),
            CryptoError::AeadAuthentication);
}

}  // namespace
}  // namespace qor_zelvar_crypto::envelope
