#pragma once
// Every failure of the sealing library is one CryptoError; each variant has exactly one fixed message.
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace qor_zelvar_crypto {

enum class CryptoError : std::uint8_t {
  InvalidEncapsulationKey,
  InvalidCiphertext,
  DegenerateSharedSecret,
  HkdfExpansion,
  AeadEncryption,
  AeadAuthentication,
  ChunkSequence,
  ChunkSizeConfig,
  InvalidRendezvousCode,
  InvalidQorId,
  Argon2Derivation,
  EntropySource,
  StreamIo,
  UnsupportedProtocolVersion,
  InvalidReverseInboxToken,
  Ed25519Signature,
  ServerShardRequired,
  MalformedWireV2,
  TimedDestructionExpired,
  PrekeySignature,
  SigningKeyMismatch,
  PrekeyRollback,
  PeerIdentityChanged,
  DecompressionCeiling,
  UnsupportedCompression,
  CompressedStreamMalformed,
};

// The variant's display text; the only rendering of a CryptoError.
[[nodiscard]] std::string_view message(CryptoError error) noexcept;
[[nodiscard]] std::string to_string(CryptoError error);
std::ostream& operator<<(std::ostream& out, CryptoError error);

}  // namespace qor_zelvar_crypto
