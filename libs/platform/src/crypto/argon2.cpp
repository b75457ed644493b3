#include "qor_zelvar_platform/argon2.hpp"

#include <sodium.h>

namespace qor_zelvar_platform::argon2 {

static_assert(kSaltBytes == crypto_pwhash_argon2id_SALTBYTES);
static_assert(kMinOutputBytes == crypto_pwhash_argon2id_BYTES_MIN);
static_assert(kMaxOutputBytes <= crypto_pwhash_argon2id_BYTES_MAX);
static_assert(kMaxPasswordBytes == crypto_pwhash_argon2id_PASSWD_MAX);
static_assert(kMinPasses == crypto_pwhash_argon2id_OPSLIMIT_MIN);
static_assert(std::size_t{kMinMemoryKib} * 1024 == crypto_pwhash_argon2id_MEMLIMIT_MIN);
// Every 32-bit KiB count fits libsodium's byte limit.
static_assert(std::uint64_t{0xFFFFFFFF} * 1024 <= crypto_pwhash_argon2id_MEMLIMIT_MAX);

// sodium_init() is deliberately not called: it would only pick a faster fill routine, and it also sets
// up libsodium's random generator, which aborts the process when the kernel source fails. libsodium's
// portable Argon2 code gives the same output without it.
std::expected<void, Error> derive_argon2id_into(std::span<const std::uint8_t> password,
                                                std::span<const std::uint8_t, kSaltBytes> salt, std::uint32_t t_cost,
                                                std::uint32_t m_cost_kib, std::span<std::uint8_t> out) {
  secret::wipe(out);
  if (out.size() < kMinOutputBytes || out.size() > kMaxOutputBytes || password.size() > kMaxPasswordBytes) {
    return std::unexpected(Error::InvalidLength);
  }
  if (t_cost < kMinPasses || m_cost_kib < kMinMemoryKib) return std::unexpected(Error::PrimitiveFailure);
  // libsodium declares the password pointer non-null, even for an empty password.
  static constexpr char kEmptyPassword = 0;
  const char* password_bytes = password.empty() ? &kEmptyPassword : reinterpret_cast<const char*>(password.data());
  if (crypto_pwhash_argon2id(out.data(), out.size(), password_bytes, password.size(), salt.data(), t_cost,
                             std::size_t{m_cost_kib} * 1024, crypto_pwhash_argon2id_ALG_ARGON2ID13) != 0) {
    secret::wipe(out);
    return std::unexpected(Error::PrimitiveFailure);
  }
  return {};
}

std::expected<secret::SecretBytes, Error> derive_argon2id(std::span<const std::uint8_t> password,
                                                          std::span<const std::uint8_t, kSaltBytes> salt,
                                                          std::uint32_t t_cost, std::uint32_t m_cost_kib,
                                                          std::size_t out_len) {
  if (out_len < kMinOutputBytes || out_len > kMaxOutputBytes) return std::unexpected(Error::InvalidLength);
  secret::SecretBytes out(out_len);
  if (auto derived = derive_argon2id_into(password, salt, t_cost, m_cost_kib, out.span()); !derived) {
    return std::unexpected(derived.error());
  }
  return out;
}

}  // namespace qor_zelvar_platform::argon2
