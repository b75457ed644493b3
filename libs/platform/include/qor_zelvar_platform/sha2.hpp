#pragma once
// SHA-256 (one-shot and streaming) and SHA-512 on OpenSSL's EVP interface.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace qor_zelvar_platform::sha2 {

using Sha256Digest = std::array<std::uint8_t, 32>;
using Sha512Digest = std::array<std::uint8_t, 64>;

[[nodiscard]] Sha256Digest sha256(std::span<const std::uint8_t> data);
[[nodiscard]] Sha512Digest sha512(std::span<const std::uint8_t> data);

// Streaming SHA-256 for inputs that are never assembled in one buffer; its state is wiped when released.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  Sha256& update(std::span<const std::uint8_t> data);
  Sha256& update(std::string_view text);
  // Ends the hash; the object must not be updated afterwards.
  [[nodiscard]] Sha256Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qor_zelvar_platform::sha2
