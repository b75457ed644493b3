/*
 * Seals payloads into version 2 envelopes and opens them again, checking what survives, what is
 * changed on the way and which error a wrong input gives. The seal and open helpers fix the mode,
 * clock and size ceiling, so a test states only the inputs it cares about in SealArgs. A report
 * carries the wire bytes together with verifiers that must match what a receiver derives from the
 * same key pair and PIN. Metadata that needs direct control is packed by seal_custom_frame, and
 * the random-source seam makes chosen draws fail.
 */
#include "qor_zelvar_crypto/envelope/seal_v2.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "qor_zelvar_crypto/chunk_stream.hpp"
#include "qor_zelvar_crypto/envelope/compression.hpp"
#include "qor_zelvar_crypto/envelope/proofs.hpp"
#include "qor_zelvar_crypto/envelope/wire_v2.hpp"
#include "qor_zelvar_platform/random.hpp"
#include "qor_zelvar_platform/random_testing.hpp"

namespace qor_zelvar_crypto::envelope {
namespace {

using hybrid_kem::HybridKeyPair;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kLinkMode = 3;
// Exactly 3 GiB, passed as the size ceiling of the unseal and far above the payloads here.
constexpr std::uint64_t kCeiling = 3'221'225'472;
// The clock that open uses by default; expiry times below are set relative to it.
constexpr std::uint64_t kNow = 1'800'000'000;

HybridKeyPair make_pair() { return std::move(*HybridKeyPair::generate()); }

// Repeatable lower-case letters with enough pattern for deflate to shrink them. Index 0 gives 'a',
// index 1 gives 'h', and index 13 gives 'o' from (91 + 1) % 26 = 14.
Bytes text_payload(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>('a' + (i * 7 + i / 13) % 26);
  return out;
}

// Deterministic bytes that deflate cannot shrink.
Bytes noise(std::size_t size, std::uint64_t seed) {
  Bytes out(size);
  for (auto& b : out) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    // Takes the top byte of the generator's state, because the low bits of a multiply-and-add
    // generator modulo 2^64 repeat after short periods.
    b = static_cast<std::uint8_t>(seed >> 56);
  }
  return out;
}

PayloadMetadata metadata(std::optional<std::string> name = "report.txt", std::string mime = "text/plain") {
  PayloadMetadata m;
  m.mime_type = std::move(mime);
  m.file_name = std::move(name);
  // Lies 19 seconds past a full minute, so the rounding done by the seal is visible as
  // 1,700,000,040.
  m.sent_at_unix = 1'700'000'059;
  return m;
}

// The defaults have no PIN and no shard. Compression is allowed, but 1000 bytes is below the size
// at which it is tried. The PINs are views, so the text behind them must live until seal returns.
struct SealArgs {
  Bytes payload = text_payload(1000);
  PayloadMetadata meta = metadata();
  SealPolicyV2 policy{};
  std::optional<std::string_view> pin;
  std::optional<std::string_view> duress;
  bool compress = true;
  bool anonymize = false;
};

std::expected<SealReportV2, CryptoError> seal(const HybridKeyPair& pair, const SealArgs& a) {
  return seal_v2_binary_with_report(pair, kLinkMode, a.meta, a.payload, a.policy, a.pin, a.duress, a.compress,
                                    a.anonymize);
}

// The optional arguments follow the order PIN, shard, clock. Passing nullopt for the clock is
// different from leaving it out, which means kNow.
std::expected<UnsealedPayloadV2, CryptoError> open(const HybridKeyPair& pair, std::span<const std::uint8_t> wire,
                                                   std::optional<std::string_view> pin = std::nullopt,
                                                   std::optional<std::span<const std::uint8_t, 32>> shard = std::nullopt,
                                                   std::optional<std::uint64_t> now = kNow) {
  return unseal_v2_binary(pair, wire, pin, shard, now, kCeiling);
}

bool is_hex64(const std::string& s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Level-1 gzip size as zlib makes it, independently of the library under test.
std::size_t zlib_gzip_size(const Bytes& input) {
  z_stream z{};
  // A window setting of 31 is 15 plus 16, which asks zlib for the largest window and a gzip
  // wrapper instead of a zlib one.
  deflateInit2(&z, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  // deflateBound needs the initialised stream, and room for the worst case lets one call with
  // Z_FINISH complete the output.
  Bytes out(deflateBound(&z, input.size()) + 64);
  // zlib's input pointer is not const by default, although deflate only reads through it.
  z.next_in = const_cast<Bytes::value_type*>(input.data());
  z.avail_in = static_cast<uInt>(input.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  const std::size_t size = z.total_out;
  deflateEnd(&z);
  return size;
}

TEST(SealV2, RoundTripsThePayloadWithCleanedMetadataAndAllVerifiers) {
  const HybridKeyPair pair = make_pair();
  SealArgs a;
  a.meta.file_name = "../evil\u202e.txt";
  // Expires ten minutes after the clock that open uses, so the envelope is still valid below.
  a.policy = {kNow + 600, true, true, false};
  auto report = seal(pair, a);
  ASSERT_TRUE(report.has_value()) << to_string(report.error());
  // Sixteen id bytes as hex.
  EXPECT_EQ(report->envelope_id_hex.size(), 32U);
  for (const auto* hex : {&report->unseal_verifier_hex, &report->duress_verifier_hex, &report->panic_burn_token_hex,
                          &report->panic_verifier_hex}) {
    EXPECT_TRUE(is_hex64(*hex)) << *hex;
  }
  // The panic verifier follows from the burn token alone, so it can be recomputed from the report.
  EXPECT_EQ(report->panic_verifier_hex, compute_panic_verifier_hex(report->panic_burn_token_hex).value());
  EXPECT_EQ(report->policy, a.policy);
  EXPECT_EQ(report->original_bytes, 1000U);
  EXPECT_FALSE(report->was_compressed);  // under 64 KiB
  EXPECT_FALSE(report->server_shard.has_value());
  EXPECT_EQ(std::string(report->wire_bytes.begin(), report->wire_bytes.begin() + 4), "QORZ");

  auto opened = open(pair, report->wire_bytes);
  ASSERT_TRUE(opened.has_value()) << to_string(opened.error());
  EXPECT_EQ(opened->payload.copy_to_vector(), a.payload);
  EXPECT_EQ(opened->policy, a.policy);
  EXPECT_EQ(opened->metadata.sent_at_unix, 1'700'000'040U);  // floored to the minute
  EXPECT_EQ(opened->metadata.file_name, "_evil.txt");  // slash replaced, leading dots dropped, bidi mark removed
  EXPECT_EQ(opened->metadata.mime_type, "text/plain");
  Bytes digest(32);
  SHA256(a.payload.data(), a.payload.size(), digest.data());
  ASSERT_TRUE(opened->metadata.payload_sha256.has_value());
  EXPECT_EQ(Bytes(opened->metadata.payload_sha256->begin(), opened->metadata.payload_sha256->end()), digest);

  // Without a PIN the unseal verifier is that of the no-PIN proof.
  const auto bundle = pair.to_seed_bundle();
  // Derives the proof as a receiver would, from its own seed bundle with neither salt nor PIN,
  // then turns it into a verifier. Both sides must agree without exchanging the proof.
  const auto proof = derive_client_auth_proof_hex(bundle.span(), std::nullopt, std::nullopt).value();
  EXPECT_EQ(compute_verifier_from_proof_hex(proof).value(), report->unseal_verifier_hex);
}

// ML-KEM decapsulation with the wrong key yields an unrelated secret instead of an error, so the
// mistake shows only when the chunks fail to authenticate.
TEST(SealV2, AnotherKeyPairCannotOpen) {
  const HybridKeyPair pair = make_pair();
  auto report = seal(pair, SealArgs{});
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(open(make_pair(), report->wire_bytes).error(), CryptoError::AeadAuthentication);
}

// The base name is replaced but the extension is kept in lower case, so the kind of file stays
// recognisable.
TEST(SealV2, MasksTheFileNameOnRequest) {
  const HybridKeyPair pair = make_pair();
  SealArgs a;
  a.meta.file_name = "Quarterly.PDF";
  a.anonymize = true;
  auto opened = open(pair, seal(pair, a).value().wire_bytes);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->metadata.file_name, "zelvar-document.pdf");
}

// PINs are compared after trimming, so blanks cannot make two equal PINs count as different.
TEST(SealV2Pins, EqualPinAndDuressPinAfterTrimmingAreRefused) {
  const HybridKeyPair pair = make_pair();
  SealArgs a;
  a.pin = "4821";
  a.duress = " 4821\t";
  EXPECT_EQ(seal(pair, a).error(), CryptoError::InvalidRendezvousCode);
}

// A duress PIN needs an ordinary PIN beside it. The seal itself refuses this, with the error that
// a failed opening also gives.
TEST(SealV2Pins, DuressPinAloneFailsWithAuthenticationError) {
  const HybridKeyPair pair = make_pair();
  SealArgs a;
  a.duress = "9999";
  EXPECT_EQ(seal(pair, a).error(), CryptoError::AeadAuthentication);
}

// Sealing twice with equal inputs shows that the duress verifier is a fresh random filler when no
// duress PIN is set. The report still has a well-formed value there, and pin_configured and
// duress_configured tell the cases apart.
TEST(SealV2Pins, PinAloneGivesRandomDuressVerifierAndOpensOnlyWithThePin) {
  const HybridKeyPair pair = make_pair();
  SealArgs a;
  a.pin = " 4821 ";
  auto first = seal(pair, a), second = seal(pair, a);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->pin_configured);
  EXPECT_FALSE(first->duress_configured);
  EXPECT_TRUE(is_hex64(first->duress_verifier_hex));
  EXPECT_NE(first->duress_verifier_hex, second->duress_verifier_hex);

  EXPECT_TRUE(open(pair, first->wire_bytes, "4821").has_value());
  // PINs are trimmed when opening as well as when sealing.
  EXPECT_TRUE(open(pair, first->wire_bytes, "\n4821").has_value());
  EXPECT_EQ(open(pair, first->wire_bytes).error(), CryptoError::AeadAuthentication);
  EXPECT_EQ(open(pair, first->wire_bytes, "1111").error(), CryptoError::AeadAuthentication);
  // Three digits fail the check on the PIN's form, whereas 1111 is well formed and fails only at
  // authentication. A missing PIN looks the same as a wrong one.
  EXPECT_EQ(open(pair, first->wire_bytes, "123").error(), CryptoError::InvalidRendezvousCode);
}

TEST(SealV2Pins, PinAndDuressPinVerifiersMatchTheReceiversProofs) {
  const HybridKeyPair pair = make_pair();
  SealArgs a;
  a.pin = "4821";
  a.duress = "7777";
  auto report = seal(pair, a);
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->pin_configured && report->duress_configured);
  // The salt is read back from the wire because a receiver has no other source for it. Both proofs
  // below use this one salt and the same seed bundle, so only the PIN separates the two verifiers.
  const auto envelope = ZelvarEnvelopeV2::from_wire_bytes(report->wire_bytes).value();
  ASSERT_TRUE(envelope.pin_salt.has_value());
  const auto bundle = pair.to_seed_bundle();
  const auto salt = std::span<const std::uint8_t, 16>(*envelope.pin_salt);
  EXPECT_EQ(compute_verifier_from_proof_hex(derive_client_auth_proof_hex(bundle.span(), salt, "4821").value()).value(),
            report->unseal_verifier_hex);
  EXPECT_EQ(compute_verifier_from_proof_hex(derive_client_auth_proof_hex(bundle.span(), salt, "7777").value()).value(),
            report->duress_verifier_hex);
}

// With no salt in the envelope the PIN is not even checked for form: "12" opens this one, while
// the three-digit PIN above is refused on a salted envelope.
TEST(SealV2Pins, EnvelopeWithoutSaltOpensWhateverPinIsGiven) {
  const HybridKeyPair pair = make_pair();
  auto report = seal(pair, SealArgs{});
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(open(pair, report->wire_bytes, "12").has_value());
  EXPECT_TRUE(open(pair, report->wire_bytes, "anything at all").has_value());
}

// The expiry second itself already counts as expired: kNow fails and kNow - 1 opens. Without a
// clock value the same envelope opens, and an expiry of zero holds even against the largest
// possible time.
TEST(SealV2Expiry, ExpiresAtItsSecondAndNeverWithZero) {
  const HybridKeyPair pair = make_pair();
  SealArgs a;
  a.policy.expires_at_unix = kNow;
  auto report = seal(pair, a);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(to_string(open(pair, report->wire_bytes, std::nullopt, std::nullopt, kNow).error()),
            "envelope expired under mandatory timed destruction policy");
  EXPECT_TRUE(open(pair, report->wire_bytes, std::nullopt, std::nullopt, kNow - 1).has_value());
  EXPECT_TRUE(open(pair, report->wire_bytes, std::nullopt, std::nullopt, std::nullopt).has_value());
  a.policy.expires_at_unix = 0;
  EXPECT_TRUE(open(pair, seal(pair, a)->wire_bytes, std::nullopt, std::nullopt, UINT64_MAX).has_value());
}

// A missing shard is recognised from the policy flag and has its own error. A wrong shard cannot
// be told from other damage and ends in an authentication failure.
TEST(SealV2Shard, RequiredShardMustBeGivenAndRight) {
  const HybridKeyPair pair = make_pair();
  SealArgs a;
  a.policy.requires_server_shard = true;
  auto report = seal(pair, a);
  ASSERT_TRUE(report.has_value());
  ASSERT_TRUE(report->server_shard.has_value());
  EXPECT_EQ(open(pair, report->wire_bytes).error(), CryptoError::ServerShardRequired);
  std::array<std::uint8_t, 32> wrong{};
  std::copy(report->server_shard->span().begin(), report->server_shard->span().end(), wrong.begin());
  // One flipped bit in a copy of the right shard is the smallest possible error.
  wrong[0] ^= 1;
  EXPECT_EQ(open(pair, report->wire_bytes, std::nullopt, wrong).error(), CryptoError::AeadAuthentication);
  EXPECT_TRUE(open(pair, report->wire_bytes, std::nullopt, report->server_shard->span()).has_value());
}

TEST(SealV2Shard, ShardGivenForAnEnvelopeWithoutTheFlagIsIgnored) {
  const HybridKeyPair pair = make_pair();
  auto report = seal(pair, SealArgs{});
  ASSERT_TRUE(report.has_value());
  const std::array<std::uint8_t, 32> shard{7};
  EXPECT_TRUE(open(pair, report->wire_bytes, std::nullopt, shard).has_value());
}

TEST(SealV2Header, EveryKeptHeaderByteChangeFailsToOpenButByteFiveDoesNot) {
  const HybridKeyPair pair = make_pair();
  SealArgs a;
  a.pin = "4821";
  a.policy.expires_at_unix = kNow + 100;
  auto report = seal(pair, a);
  ASSERT_TRUE(report.has_value());
  // Offsets count from the first wire byte. Byte 30 is the second lowest of the big-endian expiry,
  // so its mask is worth 256 seconds: kNow + 100 becomes kNow + 356. That moves the expiry later,
  // so the failure is one of authentication and not of time. Offset 1640 is the ninth byte of the
  // salt, which starts at 1632.
  struct Change {
    std::size_t offset;
    std::uint8_t xor_mask;
  };
  // mode id, burn flag, view-only flag, an envelope-id byte, expiry (later), a salt byte.
  for (const Change c : {Change{6, 0x01}, Change{7, 0x02}, Change{7, 0x04}, Change{8, 0x80}, Change{30, 0x01},
                         Change{1640, 0x01}}) {
    Bytes wire = report->wire_bytes;
    wire[c.offset] ^= c.xor_mask;
    EXPECT_EQ(open(pair, wire, "4821").error(), CryptoError::AeadAuthentication) << "offset " << c.offset;
  }
  // Byte 5 is not kept by the reader, so the header digest comes out the same whatever value
  // stands there.
  Bytes wire = report->wire_bytes;
  wire[5] = 0xee;
  EXPECT_TRUE(open(pair, wire, "4821").has_value());
}

TEST(SealV2Compression, KeepsGzipOnlyWhenItSavesFivePercent) {
  const HybridKeyPair pair = make_pair();
  // Text followed by noise: the share of noise sets how well it compresses. Find payloads whose gzip
  // copy is just within and just outside 95 % of the original.
  constexpr std::size_t kLength = 100'000;
  // More noise means a larger gzip copy, so stepping it up crosses the boundary. For 100,000
  // bytes, kept needs a gzip size of 94,001 to 95,000 and dropped one of 95,001 to 95,999. A later
  // match replaces an earlier one until both are found.
  std::optional<Bytes> kept, dropped;
  for (std::size_t noise_bytes = 90'000; noise_bytes < kLength && !(kept && dropped); noise_bytes += 50) {
    Bytes payload = text_payload(kLength - noise_bytes);
    const Bytes tail = noise(noise_bytes, 42);
    payload.insert(payload.end(), tail.begin(), tail.end());
    const std::size_t size = zlib_gzip_size(payload);
    if (size * 100 <= kLength * 95 && size * 100 > kLength * 94) kept = payload;
    if (size * 100 > kLength * 95 && size * 100 < kLength * 96) dropped = payload;
  }
  // Guards against a zlib whose sizes skip the window, in which case the rest of the test would
  // prove nothing.
  ASSERT_TRUE(kept && dropped) << "no payloads found near the 5 % boundary";
  SealArgs a;
  a.payload = *kept;
  auto with_gzip = seal(pair, a);
  ASSERT_TRUE(with_gzip.has_value());
  EXPECT_TRUE(with_gzip->was_compressed);
  EXPECT_LT(with_gzip->compressed_body_bytes, kLength);
  auto opened = open(pair, with_gzip->wire_bytes);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->payload.copy_to_vector(), *kept);
  EXPECT_EQ(opened->metadata.compression, "gzip");
  EXPECT_EQ(opened->metadata.uncompressed_bytes, kLength);

  // Just past the limit the body is stored as it was: its length equals the payload's and the
  // metadata names no compression.
  a.payload = *dropped;
  auto without = seal(pair, a);
  ASSERT_TRUE(without.has_value());
  EXPECT_FALSE(without->was_compressed);
  EXPECT_EQ(without->compressed_body_bytes, kLength);
  EXPECT_FALSE(open(pair, without->wire_bytes)->metadata.compression.has_value());
}

// Brackets the lower limit with 65,535 and 65,536 bytes, then keeps the larger payload so that the
// name or the switch alone decides.
TEST(SealV2Compression, SmallPayloadsAndListedExtensionsAreNeverCompressed) {
  const HybridKeyPair pair = make_pair();
  SealArgs a;
  a.payload = text_payload(65'535);
  EXPECT_FALSE(seal(pair, a)->was_compressed);
  a.payload = text_payload(65'536);
  EXPECT_TRUE(seal(pair, a)->was_compressed);
  // The extension is matched without regard to case, and the name overrides text content that
  // would compress well.
  a.meta.file_name = "PHOTO.JPG";
  EXPECT_FALSE(seal(pair, a)->was_compressed);
  a.meta.file_name = "report.txt";
  a.compress = false;
  EXPECT_FALSE(seal(pair, a)->was_compressed);
}

TEST(SealV2Chunks, ChunkSizeFollowsTheFrameLength) {
  const HybridKeyPair pair = make_pair();
  SealArgs a;
  a.compress = false;
  // Metadata and padding fill the last 1,000 bytes. The frame then splits into 128 chunks of
  // 65,536 bytes, which is 8,388,608.
  a.payload = noise(8'388'608 - 1'000, 1);  // the padded frame is exactly 8 MiB
  auto small_chunks = seal(pair, a);
  ASSERT_TRUE(small_chunks.has_value());
  EXPECT_EQ(small_chunks->chunk_count, 128U);
  // Nine chunks fit a chunk size of 1 MiB: eight full ones and a last one of 4096 bytes. At 65,536
  // bytes there would be 129.
  a.payload = noise(8'388'608 + 100, 2);  // the frame is 8 MiB + 4096
  auto large_chunks = seal(pair, a);
  ASSERT_TRUE(large_chunks.has_value());
  EXPECT_EQ(large_chunks->chunk_count, 9U);
  auto opened = open(pair, large_chunks->wire_bytes);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->payload.copy_to_vector(), a.payload);
}

// Seals a hand-made frame the way the seal does, to reach the unseal's checks on metadata.
Bytes seal_custom_frame(const HybridKeyPair& pair, const PayloadMetadata& meta, std::span<const std::uint8_t> body) {
  auto frame = pack_cleartext_frame_padded(meta, body).value();
  auto kem = hybrid_kem::encapsulate_v2(pair.public_key(), std::nullopt, std::nullopt).value();
  ZelvarEnvelopeV2 envelope;
  envelope.hybrid_ct = kem.ciphertext;
  envelope.envelope_id = {1, 2, 3};
  envelope.mode_id = kLinkMode;
  // The header digest covers the chunk count, so one empty chunk stands in until the real one
  // exists. The padded frame must therefore fit in a single chunk of 65,536 bytes; a second chunk
  // would change the count and nothing would open.
  envelope.chunks.resize(1);
  // Taken only after the ciphertext, id and mode are set, because the digest covers them all.
  const auto digest = envelope.policy_aad_digest().value();
  envelope.chunks =
      chunk_stream::seal_reader_with_policy_aad(frame.span(), kem.keys, kLinkMode, envelope.envelope_id, 65'536, digest)
          .value();
  return envelope.to_wire_bytes().value();
}

// Walks one metadata record through four states. The name "GZIP" is refused because matching is
// case-sensitive, "gzip" without a size is malformed, and "none" means a plain body, whose digest
// is checked when present and may be absent.
TEST(UnsealV2Metadata, CompressionFieldAndDigestAreChecked) {
  const HybridKeyPair pair = make_pair();
  const Bytes body = text_payload(100);
  PayloadMetadata meta = metadata();
  meta.compression = "GZIP";
  meta.uncompressed_bytes = 100;
  EXPECT_EQ(open(pair, seal_custom_frame(pair, meta, body)).error(), CryptoError::UnsupportedCompression);
  meta.compression = "gzip";
  meta.uncompressed_bytes.reset();
  EXPECT_EQ(open(pair, seal_custom_frame(pair, meta, body)).error(), CryptoError::CompressedStreamMalformed);
  meta.compression = "none";
  std::array<std::uint8_t, 32> wrong_digest{};
  meta.payload_sha256 = wrong_digest;
  EXPECT_EQ(open(pair, seal_custom_frame(pair, meta, body)).error(), CryptoError::AeadAuthentication);
  meta.payload_sha256.reset();
  auto opened = open(pair, seal_custom_frame(pair, meta, body));
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->payload.copy_to_vector(), body);
}

// The declared size must be exact. At 69,999 the output would run over the declared size and hits
// the ceiling; at 70,001 the stream ends one byte short and counts as malformed.
TEST(UnsealV2Metadata, GzipThatLiesAboutItsSizeIsRefused) {
  const HybridKeyPair pair = make_pair();
  const Bytes content = text_payload(70'000);
  auto gz = compress_gzip_in_memory(content).value();
  PayloadMetadata meta = metadata();
  meta.compression = "gzip";
  meta.uncompressed_bytes = 69'999;
  EXPECT_EQ(open(pair, seal_custom_frame(pair, meta, gz.span())).error(), CryptoError::DecompressionCeiling);
  meta.uncompressed_bytes = 70'001;
  EXPECT_EQ(open(pair, seal_custom_frame(pair, meta, gz.span())).error(), CryptoError::CompressedStreamMalformed);
}

TEST(SealV2Random, EveryFailingDrawGivesTheEntropyErrorAndNoReport) {
  const HybridKeyPair pair = make_pair();
  SealArgs a;
  // The PIN brings in the draw for the salt, and leaving the duress PIN out brings in the one for
  // its filler.
  a.pin = "4821";
  a.policy.requires_server_shard = true;
  std::size_t draws = 0;
  {
    // A limit of 1000 is never reached, so this pass only counts. The block ends the counting seam
    // before the loop installs its own.
    qor_zelvar_platform::random::testing::ScopedRandomFailure counting(1000);
    ASSERT_TRUE(seal(pair, a).has_value());
    draws = counting.draws_seen();
  }
  // envelope id, salt, shard, the two of the encapsulation, the duress filler, the panic token.
  EXPECT_EQ(draws, 7U);
  // Fails the draws one after another, so a result that is ignored anywhere in the seal shows up
  // as a report that should not exist.
  for (std::size_t failing = 0; failing < draws; ++failing) {
    qor_zelvar_platform::random::testing::ScopedRandomFailure seam(failing, false);
    auto report = seal(pair, a);
    ASSERT_FALSE(report.has_value()) << "draw " << failing;
    EXPECT_EQ(to_string(report.error()), "csprng entropy source failed");
  }
}

TEST(UnsealV2Wire, ReaderErrorsPassThrough) {
  const HybridKeyPair pair = make_pair();
  auto report = seal(pair, SealArgs{});
  ASSERT_TRUE(report.has_value());
  Bytes wire = report->wire_bytes;
  wire[4] = 1;
  EXPECT_EQ(open(pair, wire).error(), CryptoError::UnsupportedProtocolVersion);
  // The version byte is still wrong here, but the cut wire gives the malformed error: length is
  // checked before version.
  wire.resize(100);
  EXPECT_EQ(open(pair, wire).error(), CryptoError::MalformedWireV2);
}

}  // namespace
}  // namespace qor_zelvar_crypto::envelope
