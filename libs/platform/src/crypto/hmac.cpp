#include "qor_zelvar_platform/hmac.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <new>

namespace qor_zelvar_platform::hmac {
namespace {

// With HMAC-SHA-256 from the default provider, OpenSSL's MAC calls fail only when it cannot allocate,
// so they are reported the way every other allocation failure in C++ is.
[[noreturn]] void throw_allocation_failure() {
  throw std::bad_alloc();
}

struct MacFree {
  void operator()(EVP_MAC* mac) const noexcept { EVP_MAC_free(mac); }
};
struct MacContextFree {
  void operator()(EVP_MAC_CTX* context) const noexcept { EVP_MAC_CTX_free(context); }
};
// EVP_MAC_CTX_free cleanses the key and the inner and outer hash states.
using MacContext = std::unique_ptr<EVP_MAC_CTX, MacContextFree>;

[[nodiscard]] MacContext new_keyed_context(std::span<const std::uint8_t> key) {
  const std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  if (!mac) throw_allocation_failure();
  // The context keeps its own reference to the algorithm.
  MacContext context(EVP_MAC_CTX_new(mac.get()));
  if (!context) throw_allocation_failure();

  std::array<char, 7> digest_name = {'S', 'H', 'A', '2', '5', '6', '\0'};
  const std::array<OSSL_PARAM, 2> parameters = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name.data(), 0),
      OSSL_PARAM_construct_end(),
  };
  // A null key pointer would mean "keep the previous key", so an empty key still needs an address.
  constexpr std::uint8_t kEmptyKeyAddress = 0;
  const std::uint8_t* key_bytes = key.empty() ? &kEmptyKeyAddress : key.data();
  if (EVP_MAC_init(context.get(), key_bytes, key.size(), parameters.data()) != 1) throw_allocation_failure();
  return context;
}

}  // namespace

struct HmacSha256::State {
  MacContext context;
};

HmacSha256Tag hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
  return HmacSha256(key).update(message).finish();
}

HmacSha256::HmacSha256(std::span<const std::uint8_t> key)
    : state_(std::make_unique<State>(State{new_keyed_context(key)})) {}
HmacSha256::HmacSha256(HmacSha256&&) noexcept = default;
HmacSha256& HmacSha256::operator=(HmacSha256&&) noexcept = default;
HmacSha256::~HmacSha256() = default;

HmacSha256& HmacSha256::update(std::span<const std::uint8_t> data) {
  // A moved-from object has no key; it ignores input and its tag (all zero) never verifies.
  if (!state_ || data.empty()) return *this;
  if (EVP_MAC_update(state_->context.get(), data.data(), data.size()) != 1) throw_allocation_failure();
  return *this;
}

HmacSha256& HmacSha256::update(std::string_view text) {
  return update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

HmacSha256Tag HmacSha256::finish() {
  HmacSha256Tag tag;
  if (!state_) return tag;
  std::size_t tag_length = 0;
  if (EVP_MAC_final(state_->context.get(), tag.data(), &tag_length, tag.size()) != 1 || tag_length != tag.size()) {
    throw_allocation_failure();
  }
  // Back to the keyed start, so the same object can MAC the next message with the same key.
  if (EVP_MAC_init(state_->context.get(), nullptr, 0, nullptr) != 1) throw_allocation_failure();
  return tag;
}

}  // namespace qor_zelvar_platform::hmac
