/*
 * Turns an envelope into its version 2 byte layout and back. Both writing paths go through
 * check_header_fields and write_header, so the bytes that policy_aad_digest hashes are the same
 * bytes that open the full wire form. Reading moves one cursor forward over the header fields, an
 * optional salt and a counted run of chunk records, so the order of reads has to match the order
 * of writes. Failures come back as CryptoError values, never as a partly filled envelope.
 */
#include "qor_zelvar_crypto/envelope/wire_v2.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "qor_zelvar_platform/bytes.hpp"

namespace qor_zelvar_crypto::envelope {
namespace {

namespace bytes = qor_zelvar_platform::bytes;
namespace sha2 = qor_zelvar_platform::sha2;
using chunk_stream::EncryptedChunk;

// Written always, never read: readers ignore its value.
constexpr std::uint8_t kReservedByte = 1;

constexpr std::uint8_t kFlagPinSalt = 1U << 0U;
constexpr std::uint8_t kFlagBurnOnReceive = 1U << 1U;
constexpr std::uint8_t kFlagViewOnlyNoSave = 1U << 2U;
constexpr std::uint8_t kFlagRequiresServerShard = 1U << 3U;
// The four flag bits add up to 1 + 2 + 4 + 8 = 15, so one comparison against this value catches
// every unknown bit. A new flag must raise it, or readers will refuse envelopes that carry the
// flag.
constexpr std::uint8_t kHighestKnownFlags = 0x0F;

// The first value that no longer fits a 32-bit count or length field; 4294967295 is still
// accepted.
constexpr std::uint64_t kFieldLimit = std::uint64_t{1} << 32U;

// The salt flag follows from whether pin_salt is set, so flag and salt cannot disagree on the
// wire. A salted, view-only envelope gives 1 + 4 = 5.
[[nodiscard]] std::uint8_t flags_of(const ZelvarEnvelopeV2& envelope) noexcept {
  std::uint8_t flags = 0;
  if (envelope.pin_salt) flags |= kFlagPinSalt;
  if (envelope.burn_on_receive) flags |= kFlagBurnOnReceive;
  if (envelope.view_only_no_save) flags |= kFlagViewOnlyNoSave;
  if (envelope.requires_server_shard) flags |= kFlagRequiresServerShard;
  return flags;
}

[[nodiscard]] std::size_t header_length(const ZelvarEnvelopeV2& envelope) noexcept {
  return envelope.pin_salt ? kWireV2HeaderWithSaltBytes : kWireV2HeaderBytes;
}

// The header's checks, in the order they are reported.
[[nodiscard]] std::expected<void, CryptoError> check_header_fields(const ZelvarEnvelopeV2& envelope) noexcept {
  // The ciphertext has no length field of its own, so a wrong size here would shift every field
  // after it.
  if (envelope.hybrid_ct.ml_kem_ct.size() != hybrid_kem::kMlKemCiphertextBytes) {
    return std::unexpected(CryptoError::InvalidCiphertext);
  }
  if (envelope.chunks.size() >= kFieldLimit) return std::unexpected(CryptoError::ChunkSequence);
  return {};
}

// The X25519 key stands before the ML-KEM ciphertext on the wire, the opposite of the field order.
void write_header(const ZelvarEnvelopeV2& envelope, bytes::ByteWriter& writer) {
  writer.write_bytes(kWireV2Magic).write_u8(kWireV2Version).write_u8(kReservedByte).write_u8(envelope.mode_id);
  writer.write_u8(flags_of(envelope)).write_bytes(envelope.envelope_id).write_u64(envelope.expires_at_unix);
  writer.write_bytes(envelope.hybrid_ct.ephemeral_x25519_pk).write_bytes(envelope.hybrid_ct.ml_kem_ct);
  if (envelope.pin_salt) writer.write_bytes(*envelope.pin_salt);
  // The cast cannot lose bits, because both callers run check_header_fields first and it refuses
  // counts of 2^32 or more.
  writer.write_u32(static_cast<std::uint32_t>(envelope.chunks.size()));
}

// One record at the reader's position, or none when any of its fields does not fit.
[[nodiscard]] std::optional<EncryptedChunk> read_chunk_record(bytes::ByteReader& reader) {
  const auto index = reader.read_u32();
  // A failed index read carries on as an empty flag, so the next check covers both reads.
  const auto is_final = index ? reader.read_u8() : std::nullopt;
  // Values other than 0 and 1 are refused, which leaves one encoding for each state of the flag.
  if (!is_final || *is_final > 1) return std::nullopt;
  const auto length = reader.read_u32();
  if (!length) return std::nullopt;
  // The cursor compares the length with what remains, so the end offset cannot wrap.
  const auto ciphertext = reader.take(*length);
  if (!ciphertext) return std::nullopt;
  // The ciphertext is copied, so the chunk does not depend on the wire buffer staying alive.
  return EncryptedChunk{*index, *is_final == 1, std::vector<std::uint8_t>(ciphertext->begin(), ciphertext->end())};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, CryptoError> ZelvarEnvelopeV2::canonical_header_bytes() const {
  if (auto checked = check_header_fields(*this); !checked) return std::unexpected(checked.error());
  // Sized for the longer, salted header; an unsalted one leaves the salt's share unused.
  bytes::ByteWriter writer(kWireV2HeaderWithSaltBytes);
  write_header(*this, writer);
  return std::move(writer).finish();
}

// The chunk count is part of the hashed header but the chunk contents are not. The chunk list must
// therefore have its final size before the digest is taken: going from 3 chunks to 4 changes the
// result.
std::expected<sha2::Sha256Digest, CryptoError> ZelvarEnvelopeV2::policy_aad_digest() const {
  const auto header = canonical_header_bytes();
  if (!header) return std::unexpected(header.error());
  return sha2::sha256(*header);
}

std::expected<std::vector<std::uint8_t>, CryptoError> ZelvarEnvelopeV2::to_wire_bytes() const {
  if (auto checked = check_header_fields(*this); !checked) return std::unexpected(checked.error());

  // The exact length first, so the output is one buffer that never grows; a ciphertext too long for
  // its length field is refused here, before anything is written.
  std::size_t total = header_length(*this);
  for (const EncryptedChunk& chunk : chunks) {
    if (chunk.ciphertext.size() >= kFieldLimit) return std::unexpected(CryptoError::ChunkSizeConfig);
    // A record costs 4 bytes of index, 1 of final flag and 4 of length on top of its ciphertext.
    total += kWireV2ChunkRecordOverheadBytes + chunk.ciphertext.size();
  }

  bytes::ByteWriter writer(total);
  write_header(*this, writer);
  for (const EncryptedChunk& chunk : chunks) {
    // read_chunk_record expects exactly this field order.
    writer.write_u32(chunk.index).write_u8(chunk.is_final ? 1 : 0);
    writer.write_u32(static_cast<std::uint32_t>(chunk.ciphertext.size())).write_bytes(chunk.ciphertext);
  }
  return std::move(writer).finish();
}

std::expected<ZelvarEnvelopeV2, CryptoError> ZelvarEnvelopeV2::from_wire_bytes(std::span<const std::uint8_t> wire) {
  constexpr auto kMalformed = CryptoError::MalformedWireV2;
  // A string too short for a header is malformed whatever its version byte says.
  if (wire.size() < kWireV2HeaderBytes) return std::unexpected(kMalformed);
  bytes::ByteReader reader(wire);
  const auto magic = reader.take_array<kWireV2Magic.size()>();
  if (!magic || *magic != kWireV2Magic) return std::unexpected(kMalformed);
  const auto version = reader.read_u8();
  if (!version) return std::unexpected(kMalformed);
  // Reported apart from malformed input, so a caller can tell an envelope of another version from
  // a damaged one.
  if (*version != kWireV2Version) return std::unexpected(CryptoError::UnsupportedProtocolVersion);

  const auto reserved = reader.read_u8();
  const auto mode_id = reader.read_u8();
  const auto flags = reader.read_u8();
  if (!reserved || !mode_id || !flags || *flags > kHighestKnownFlags) return std::unexpected(kMalformed);
  const bool has_salt = (*flags & kFlagPinSalt) != 0;
  // The first size check allowed for the short header only; the salt flag raises the minimum.
  if (has_salt && wire.size() < kWireV2HeaderWithSaltBytes) return std::unexpected(kMalformed);

  ZelvarEnvelopeV2 envelope;
  envelope.mode_id = *mode_id;
  envelope.burn_on_receive = (*flags & kFlagBurnOnReceive) != 0;
  envelope.view_only_no_save = (*flags & kFlagViewOnlyNoSave) != 0;
  envelope.requires_server_shard = (*flags & kFlagRequiresServerShard) != 0;

  const auto envelope_id = reader.take_array<chunk_stream::kEnvelopeIdBytes>();
  const auto expires_at_unix = reader.read_u64();
  const auto x25519_pk = reader.take_array<hybrid_kem::kX25519Bytes>();
  const auto ml_kem_ct = reader.take(hybrid_kem::kMlKemCiphertextBytes);
  if (!envelope_id || !expires_at_unix || !x25519_pk || !ml_kem_ct) return std::unexpected(kMalformed);
  envelope.envelope_id = *envelope_id;
  envelope.expires_at_unix = *expires_at_unix;
  envelope.hybrid_ct.ephemeral_x25519_pk = *x25519_pk;
  envelope.hybrid_ct.ml_kem_ct.assign(ml_kem_ct->begin(), ml_kem_ct->end());
  if (has_salt) {
    const auto salt = reader.take_array<kWireV2PinSaltBytes>();
    if (!salt) return std::unexpected(kMalformed);
    envelope.pin_salt = *salt;
  }

  const auto count = reader.read_u32();
  // An envelope needs at least one chunk, and the upper bound limits how long the loop below can
  // run.
  if (!count || *count == 0 || *count > kWireV2MaxChunks) return std::unexpected(kMalformed);
  // The count is still just a claim at this point, so the reservation is capped and the vector
  // grows further only as records really arrive.
  envelope.chunks.reserve(std::min<std::size_t>(*count, kWireV2ChunksReservedUpFront));
  // Index order, gaps and the final chunk's position are the chunk opener's to judge, not the reader's.
  for (std::uint32_t record = 0; record < *count; ++record) {
    auto chunk = read_chunk_record(reader);
    if (!chunk) return std::unexpected(kMalformed);
    envelope.chunks.push_back(std::move(*chunk));
  }
  // Bytes left over after the last counted record make the whole input malformed.
  if (!reader.at_end()) return std::unexpected(kMalformed);
  return envelope;
}

}  // namespace qor_zelvar_crypto::envelope
