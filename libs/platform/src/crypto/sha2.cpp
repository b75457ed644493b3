#include "qor_zelvar_platform/sha2.hpp"

#include <openssl/evp.h>

#include <new>

namespace qor_zelvar_platform::sha2 {
namespace {

// With a built-in digest, OpenSSL's hashing calls fail only when it cannot allocate, so they are
// reported the way every other allocation failure in C++ is.
[[noreturn]] void throw_allocation_failure() {
  throw std::bad_alloc();
}

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};
// EVP_MD_CTX_free cleanses the hash state before releasing it.
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

[[nodiscard]] DigestContext new_sha256_context() {
  DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    throw_allocation_failure();
  }
  return context;
}

template <std::size_t N>
[[nodiscard]] std::array<std::uint8_t, N> one_shot_digest(const EVP_MD* algorithm, std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, N> digest{};
  unsigned digest_length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &digest_length, algorithm, nullptr) != 1 ||
      digest_length != N) {
    throw_allocation_failure();
  }
  return digest;
}

}  // namespace

Sha256Digest sha256(std::span<const std::uint8_t> data) {
  return one_shot_digest<Sha256Digest{}.size()>(EVP_sha256(), data);
}

Sha512Digest sha512(std::span<const std::uint8_t> data) {
  return one_shot_digest<Sha512Digest{}.size()>(EVP_sha512(), data);
}

struct Sha256::State {
  DigestContext context;
};

Sha256::Sha256() : state_(std::make_unique<State>(State{new_sha256_context()})) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

Sha256& Sha256::update(std::span<const std::uint8_t> data) {
  // A moved-from object starts a fresh hash rather than dereferencing nothing.
  if (!state_) state_ = std::make_unique<State>(State{new_sha256_context()});
  if (!data.empty() && EVP_DigestUpdate(state_->context.get(), data.data(), data.size()) != 1) {
    throw_allocation_failure();
  }
  return *this;
}

Sha256& Sha256::update(std::string_view text) {
  return update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Sha256Digest Sha256::finish() {
  if (!state_) state_ = std::make_unique<State>(State{new_sha256_context()});
  Sha256Digest digest{};
  unsigned digest_length = 0;
  if (EVP_DigestFinal_ex(state_->context.get(), digest.data(), &digest_length) != 1 || digest_length != digest.size()) {
    throw_allocation_failure();
  }
  // Releasing the context wipes it; a later use of the object begins a new hash.
  state_.reset();
  return digest;
}

}  // namespace qor_zelvar_platform::sha2
