#pragma once
// Test seam of the random source: makes chosen draws on the current thread fail. For tests only.
#include <cstddef>

namespace qor_zelvar_platform::random::testing {

// While alive, draw number `first_failing` (0 = the next one) and, with `fail_all_after`, every
// later draw on this thread fails with Error::EntropySource. Draws before it succeed normally.
class ScopedRandomFailure {
 public:
  explicit ScopedRandomFailure(std::size_t first_failing = 0, bool fail_all_after = true) noexcept;
  ScopedRandomFailure(const ScopedRandomFailure&) = delete;
  ScopedRandomFailure& operator=(const ScopedRandomFailure&) = delete;
  ~ScopedRandomFailure();

  // How many draws were attempted while this seam was in place.
  [[nodiscard]] std::size_t draws_seen() const noexcept;
};

}  // namespace qor_zelvar_platform::random::testing
