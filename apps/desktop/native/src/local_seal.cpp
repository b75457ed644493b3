/*
 * Gives the time in whole Unix seconds and joins the parts of a share link; both are free of
 * stored state.
 */
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "qor_zelvar_native/local.hpp"
#include "qor_zelvar_platform/text.hpp"

namespace qor_zelvar_native {
namespace {

constexpr std::string_view kDefaultShareOrigin = "qorzelvar://unseal";
constexpr std::string_view kAppLinkScheme = "qorzelvar://";

}  // namespace

std::uint64_t unix_secs_at(std::chrono::system_clock::time_point reading) noexcept {
  const std::chrono::system_clock::time_point epoch{};
  // A negative count cast to an unsigned type would become a huge time, so earlier readings get
  // the fixed fallback.
  if (reading < epoch) return kClockBefore1970FallbackUnixSecs;
  // Truncation toward zero is the floor here, since the duration is not negative.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(reading - epoch).count());
}

std::uint64_t current_unix_secs() noexcept {
  return unix_secs_at(std::chrono::system_clock::now());
}

std::string build_share_url(std::string_view receiver_origin, std::string_view envelope_id_hex,
                            std::string_view dk_fragment, std::string_view suffix) {
  std::string_view origin = qor_zelvar_platform::text::trim_unicode_whitespace(receiver_origin);
  while (origin.ends_with('/')) origin.remove_suffix(1);
  // Tested after trimming, so an origin of only blanks or slashes also gets the default.
  if (origin.empty()) origin = kDefaultShareOrigin;

  std::string url(origin);
  // Id and key follow the "#", a part that browsers do not send to the server.
  url += origin.starts_with(kAppLinkScheme) ? "#id=" : "/#id=";
  url += envelope_id_hex;
  url += "&dk=";
  url += dk_fragment;
  url += suffix;
  return url;
}

}  // namespace qor_zelvar_native
