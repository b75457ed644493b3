#pragma once
// Loading the shared public test vectors in tests.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qz_test {

// The path of a file in the shared vectors folder.
[[nodiscard]] std::filesystem::path vector_path(std::string_view file_name);

// Parses a JSON vector file; a missing or unreadable file fails the calling test loudly (throws).
[[nodiscard]] nlohmann::json load_vector_json(std::string_view file_name);

// Decodes lower- or upper-case hex; throws on malformed input, since vectors are trusted data.
[[nodiscard]] std::vector<std::uint8_t> unhex(std::string_view hex);

}  // namespace qz_test
