/*
 * Locates test data under the directory the build supplies as QZ_VECTORS_DIR, parses it as JSON
 * and decodes hex strings. Problems are thrown as exceptions, so a caller gets either complete
 * data or none.
 */
#include "vectors.hpp"

#include <fstream>
#include <stdexcept>

namespace qz_test {

std::filesystem::path vector_path(std::string_view file_name) {
  return std::filesystem::path(QZ_VECTORS_DIR) / std::string(file_name);
}

nlohmann::json load_vector_json(std::string_view file_name) {
  const auto path = vector_path(file_name);
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open vector file " + path.string());
  // Malformed JSON throws as well, since parse is called with exceptions left on.
  return nlohmann::json::parse(in);
}

std::vector<std::uint8_t> unhex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("bad hex digit in vector");
  };
  // Checked first, because halving an odd size would silently drop the last digit. Empty input
  // passes and gives an empty vector.
  if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex length in vector");
  std::vector<std::uint8_t> out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The first digit is the high half: "4f" becomes 4 << 4 | 15 = 79.
    out[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  }
  return out;
}

}  // namespace qz_test
