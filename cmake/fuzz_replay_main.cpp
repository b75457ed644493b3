// Replays kept fuzz inputs through a fuzz target's entry point, so that every crash once found stays a test.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  std::size_t replayed = 0;
  // The empty input and a few short ones always run, so the entry point is exercised even with no kept inputs.
  const std::vector<std::vector<std::uint8_t>> built_in{{}, {0}, {0xff, 0xff, 0xff, 0xff}};
  for (const auto& input : built_in) {
    LLVMFuzzerTestOneInput(input.data(), input.size());
    ++replayed;
  }
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path folder(argv[i]);
    if (!std::filesystem::is_directory(folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::vector<std::uint8_t> input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      LLVMFuzzerTestOneInput(input.data(), input.size());
      ++replayed;
    }
  }
  std::printf("replayed %zu inputs\n", replayed);
  return 0;
}
