#pragma once
// The status record that the front end shows: nothing is kept on this machine.
#include <string_view>

#include "qor_zelvar_native/records.hpp"

namespace qor_zelvar_native::commands {

// U+00B7 MIDDLE DOT after "Wire v2".
inline constexpr std::string_view kPqcSuite = "Wire v2 \xC2\xB7 ML-KEM-1024 + X25519 + Split-Key AES-256-GCM";

// Removes the window-restoration state, then answers the fixed record; never fails.
[[nodiscard]] ZeroFootprintStatusDto zero_footprint_status();

}  // namespace qor_zelvar_native::commands
