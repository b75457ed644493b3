#pragma once
// AES-256-GCM (96-bit nonce, 128-bit tag appended to the ciphertext) on OpenSSL's EVP interface.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "qor_zelvar_platform/error.hpp"
#include "qor_zelvar_platform/secret.hpp"

namespace qor_zelvar_platform::aes_gcm {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;

using KeyView = std::span<const std::uint8_t, kKeyBytes>;
using NonceView = std::span<const std::uint8_t, kNonceBytes>;

// One key's cipher state, reused for any number of seals and opens under that key so that chunked
// streams pay the key schedule once. Its state (key schedule included) is wiped when it is released.
// Not safe for concurrent use; a moved-from Cipher answers every call with Error::PrimitiveFailure.
//
// Failures, for every operation: Error::AuthenticationFailed when a tag does not verify (this includes
// a sealed input shorter than the tag); Error::InvalidLength for an output span of the wrong size;
// Error::PrimitiveFailure when OpenSSL reports anything else.
class Cipher {
 public:
  [[nodiscard]] static std::expected<Cipher, Error> create(KeyView key);

  Cipher(Cipher&&) noexcept;
  Cipher& operator=(Cipher&&) noexcept;
  ~Cipher();

  // ciphertext || tag, exactly plaintext.size() + kTagBytes bytes.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, Error> seal(NonceView nonce, std::span<const std::uint8_t> aad,
                                                                     std::span<const std::uint8_t> plaintext);
  // Appends ciphertext || tag to `out`; on failure `out` keeps its previous contents.
  [[nodiscard]] std::expected<void, Error> seal_append(NonceView nonce, std::span<const std::uint8_t> aad,
                                                       std::span<const std::uint8_t> plaintext,
                                                       std::vector<std::uint8_t>& out);
  // Writes ciphertext || tag into `out`, which must be exactly plaintext.size() + kTagBytes long and
  // must not overlap the plaintext.
  [[nodiscard]] std::expected<void, Error> seal_into(NonceView nonce, std::span<const std::uint8_t> aad,
                                                     std::span<const std::uint8_t> plaintext,
                                                     std::span<std::uint8_t> out);

  // Verifies and decrypts ciphertext || tag. No plaintext byte survives a failed tag.
  [[nodiscard]] std::expected<secret::SecretBytes, Error> open(NonceView nonce, std::span<const std::uint8_t> aad,
                                                               std::span<const std::uint8_t> sealed);
  // Appends the plaintext to `out`; on failure `out` keeps its previous contents and the bytes it
  // briefly held beyond them are wiped. `out` grows to the exact new size, so a caller appending many
  // chunks reserves their total first.
  [[nodiscard]] std::expected<void, Error> open_append(NonceView nonce, std::span<const std::uint8_t> aad,
                                                       std::span<const std::uint8_t> sealed, secret::SecretBytes& out);

 private:
  struct State;
  explicit Cipher(std::unique_ptr<State> state) noexcept;

  std::unique_ptr<State> state_;
};

// One-shot forms of the Cipher operations, for single messages.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, Error> seal(KeyView key, NonceView nonce,
                                                                   std::span<const std::uint8_t> aad,
                                                                   std::span<const std::uint8_t> plaintext);
[[nodiscard]] std::expected<void, Error> seal_append(KeyView key, NonceView nonce, std::span<const std::uint8_t> aad,
                                                     std::span<const std::uint8_t> plaintext,
                                                     std::vector<std::uint8_t>& out);
[[nodiscard]] std::expected<secret::SecretBytes, Error> open(KeyView key, NonceView nonce,
                                                             std::span<const std::uint8_t> aad,
                                                             std::span<const std::uint8_t> sealed);
[[nodiscard]] std::expected<void, Error> open_append(KeyView key, NonceView nonce, std::span<const std::uint8_t> aad,
                                                     std::span<const std::uint8_t> sealed, secret::SecretBytes& out);

}  // namespace qor_zelvar_platform::aes_gcm
