/*
 * Maps error codes to fixed English texts. message holds the table, and both to_string and the
 * stream operator go through it, so a code reads the same wherever it is printed.
 */
#include "qor_zelvar_crypto/error.hpp"

namespace qor_zelvar_crypto {

// The views point at string literals, so they stay valid for the whole run and nothing is
// allocated, which is what lets this be noexcept.
std::string_view message(CryptoError error) noexcept {
  // There is no default label, so compilers that check switches over enums can warn when a new
  // code has no text.
  switch (error) {
    case CryptoError::InvalidEncapsulationKey: return "invalid encapsulation key length or encoding";
    case CryptoError::InvalidCiphertext: return "invalid ciphertext length or encoding";
    case CryptoError::DegenerateSharedSecret: return "low-order or degenerate shared secret rejected";
    case CryptoError::HkdfExpansion: return "hkdf expansion failed";
    case CryptoError::AeadEncryption: return "aead encryption failed";
    case CryptoError::AeadAuthentication: return "aead authentication failed";
    case CryptoError::ChunkSequence: return "invalid chunk stream sequence or truncation detected";
    case CryptoError::ChunkSizeConfig: return "invalid chunk size configuration";
    // derive_pin_key_owasp also returns this code, for a PIN of the wrong length.
    case CryptoError::InvalidRendezvousCode: return "invalid rendezvous code format";
    case CryptoError::InvalidQorId: return "invalid qor id format";
    case CryptoError::Argon2Derivation: return "argon2 derivation failed";
    case CryptoError::EntropySource: return "csprng entropy source failed";
    case CryptoError::StreamIo: return "i/o stream error during sealing or unsealing";
    case CryptoError::UnsupportedProtocolVersion: return "unsupported protocol version";
    case CryptoError::InvalidReverseInboxToken: return "invalid reverse inbox token";
    case CryptoError::Ed25519Signature: return "ed25519 signature verification failed";
    case CryptoError::ServerShardRequired: return "ephemeral server key shard required for split-key unsealing";
    case CryptoError::MalformedWireV2: return "malformed binary wire v2 envelope";
    case CryptoError::TimedDestructionExpired: return "envelope expired under mandatory timed destruction policy";
    case CryptoError::PrekeySignature: return "prekey xeddsa signature verification failed";
    case CryptoError::SigningKeyMismatch: return "signing_public_key must match identity_public_key for XEdDSA";
    // The bundle check also uses this for revision 0, even when no earlier revision is pinned.
    case CryptoError::PrekeyRollback: return "prekey revision rollback detected";
    case CryptoError::PeerIdentityChanged: return "peer identity public key changed unexpectedly";
    case CryptoError::DecompressionCeiling: return "decompression safety ceiling exceeded";
    case CryptoError::UnsupportedCompression: return "unsupported payload compression codec";
    case CryptoError::CompressedStreamMalformed: return "compressed payload stream malformed";
  }
  // Reached only by a value that matches none of the cases, such as an integer cast to the enum.
  return "unknown crypto error";
}

std::string to_string(CryptoError error) { return std::string(message(error)); }

std::ostream& operator<<(std::ostream& out, CryptoError error) { return out << message(error); }

}  // namespace qor_zelvar_crypto
