#pragma once
// The shell's test page as it lies on disk: what the generated table must reproduce.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qor_zelvar_native/shell/assets.hpp"

namespace qor_zelvar_native::shell {
// Generated from tests/test_page by embed_assets.
[[nodiscard]] EmbeddedSite test_page_site() noexcept;
}  // namespace qor_zelvar_native::shell

namespace qz_shell_test {

struct PageFile {
  std::string path;  // "/assets/…"
  std::vector<std::uint8_t> content;
};

[[nodiscard]] inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& location) {
  std::ifstream stream(location, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// Every regular file of the test page, sorted by path.
[[nodiscard]] inline std::vector<PageFile> test_page_files() {
  const std::filesystem::path root(QZ_SHELL_TEST_PAGE_DIR);
  std::vector<PageFile> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    files.push_back(PageFile{.path = "/" + entry.path().lexically_relative(root).generic_string(),
                             .content = read_bytes(entry.path())});
  }
  std::ranges::sort(files, {}, &PageFile::path);
  return files;
}

}  // namespace qz_shell_test
