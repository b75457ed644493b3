#pragma once
// JSON forms of the hybrid public key and ciphertext, as they travel inside the JSON envelope and the
// reverse inbox token: an object with these keys (written in this order), or an array of the two fields.
// The ML-KEM fields may have any length here; the operations that use them check it.
#include <type_traits>

#include "qor_zelvar_crypto/hybrid_kem.hpp"
#include "qor_zelvar_platform/json_record.hpp"

namespace qor_zelvar_crypto::hybrid_kem {

constexpr auto json_record(std::type_identity<HybridPublicKey>) {
  namespace json = qor_zelvar_platform::json;
  return json::record<HybridPublicKey>("HybridPublicKey", json::field("ml_kem_ek", &HybridPublicKey::ml_kem_ek),
                                       json::field("x25519_pk", &HybridPublicKey::x25519_pk));
}

constexpr auto json_record(std::type_identity<HybridCiphertext>) {
  namespace json = qor_zelvar_platform::json;
  return json::record<HybridCiphertext>("HybridCiphertext", json::field("ml_kem_ct", &HybridCiphertext::ml_kem_ct),
                                        json::field("ephemeral_x25519_pk", &HybridCiphertext::ephemeral_x25519_pk));
}

}  // namespace qor_zelvar_crypto::hybrid_kem
