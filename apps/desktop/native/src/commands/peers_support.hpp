#pragma once
// Small helpers shared by the command bodies.
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "qor_zelvar_platform/secret.hpp"

namespace qor_zelvar_native::commands::peers_support {

[[nodiscard]] inline std::span<const std::uint8_t> bytes_of(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline void wipe_text(std::string& text) noexcept {
  qor_zelvar_platform::secret::wipe(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
}

// Wipes a secret text (a code, a key fragment) when the scope ends, on every return path. The result
// record gets a copy: a moved-from short string would keep its characters in place.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& text) noexcept : text_(text) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { wipe_text(text_); }

 private:
  std::string& text_;
};

[[nodiscard]] constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace qor_zelvar_native::commands::peers_support
