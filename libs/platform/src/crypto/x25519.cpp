#include "qor_zelvar_platform/x25519.hpp"

#include <sodium.h>

#include "qor_zelvar_platform/random.hpp"

namespace qor_zelvar_platform::x25519 {
namespace {

// sodium_init only picks the fastest implementation for this processor (the portable one works without
// it); it is idempotent and thread-safe, and a function-local static runs it once.
void ensure_sodium_initialised() noexcept {
  [[maybe_unused]] static const int initialised = sodium_init();
}

}  // namespace

PublicKey public_key(std::span<const std::uint8_t, kKeyBytes> secret_key) noexcept {
  ensure_sodium_initialised();
  PublicKey public_bytes{};
  // Fails only for an all-zero result, which a clamped scalar times the base point never gives.
  [[maybe_unused]] const int status = crypto_scalarmult_base(public_bytes.data(), secret_key.data());
  return public_bytes;
}

std::expected<SharedSecret, Error> shared_secret(std::span<const std::uint8_t, kKeyBytes> secret_key,
                                                 std::span<const std::uint8_t, kKeyBytes> peer) noexcept {
  ensure_sodium_initialised();
  SharedSecret shared;
  const int status = crypto_scalarmult(shared.data(), secret_key.data(), peer.data());
  // libsodium reports exactly the all-zero result; our own test over all 32 bytes does not depend on
  // that, and a failure status never becomes any other error.
  if (status != 0 || secret::ct_is_zero(shared.span())) return std::unexpected(Error::DegenerateResult);
  return shared;
}

std::expected<SecretKey, Error> generate_secret_key() noexcept {
  SecretKey secret_key;
  if (!random::fill_random(secret_key.span())) return std::unexpected(Error::EntropySource);
  return secret_key;
}

}  // namespace qor_zelvar_platform::x25519
