#pragma once
// HMAC-SHA-256 (RFC 2104) on OpenSSL.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "qor_zelvar_platform/secret.hpp"

namespace qor_zelvar_platform::hmac {

using HmacSha256Tag = secret::SecretArray<32>;

[[nodiscard]] HmacSha256Tag hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);

// Streaming form for MACs over several concatenated parts (label, then fields).
class HmacSha256 {
 public:
  explicit HmacSha256(std::span<const std::uint8_t> key);
  HmacSha256(HmacSha256&&) noexcept;
  HmacSha256& operator=(HmacSha256&&) noexcept;
  ~HmacSha256();

  HmacSha256& update(std::span<const std::uint8_t> data);
  HmacSha256& update(std::string_view text);
  // Returns the tag and starts over with the same key, ready for the next message.
  [[nodiscard]] HmacSha256Tag finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qor_zelvar_platform::hmac
