#include "qor_zelvar_platform/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>

#include "qor_zelvar_platform/random_testing.hpp"

namespace qor_zelvar_platform::random {
namespace {

// The test seam's plan. Thread-local so tests running in parallel threads do not disturb each other;
// inactive unless a ScopedRandomFailure is alive on the thread.
struct FailurePlan {
  bool active = false;
  std::size_t draws_seen = 0;
  std::size_t first_failing = 0;
  bool fail_all_after = true;
};
thread_local FailurePlan failure_plan;

bool seam_says_fail() noexcept {
  if (!failure_plan.active) return false;
  const std::size_t draw = failure_plan.draws_seen++;
  if (draw == failure_plan.first_failing) return true;
  return failure_plan.fail_all_after && draw > failure_plan.first_failing;
}

}  // namespace

std::expected<void, Error> fill_random(std::span<std::uint8_t> out) noexcept {
  if (seam_says_fail()) return std::unexpected(Error::EntropySource);
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::EntropySource);
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

namespace testing {

ScopedRandomFailure::ScopedRandomFailure(std::size_t first_failing, bool fail_all_after) noexcept {
  failure_plan = FailurePlan{true, 0, first_failing, fail_all_after};
}

ScopedRandomFailure::~ScopedRandomFailure() { failure_plan = FailurePlan{}; }

std::size_t ScopedRandomFailure::draws_seen() const noexcept { return failure_plan.draws_seen; }

}  // namespace testing
}  // namespace qor_zelvar_platform::random
