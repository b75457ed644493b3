// embed_assets: writes every regular file of a folder into one C++ source, as a table of Brotli-compressed
// entries keyed by their path below the folder ("/index.html", "/assets/index-….js"), sorted by path, with
// the SHA-256 digest (base64) of each script file (".js", ".mjs") for the content security policy.
//
//   embed_assets --input FOLDER --output FILE.cpp --function NAME
//
// The source defines `qor_zelvar_native::shell::EmbeddedSite NAME() noexcept` (declared by the includer
// through qor_zelvar_native/shell/assets.hpp). g++ 12 has no #embed, so the bytes become string literals,
// which the compiler reads far faster than lists of numbers. The output is rewritten only when it changes.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <expected>
#include <filesystem>
#include <fstream>
#include <future>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Options {
  fs::path input;
  fs::path output;
  std::string function_name;
};

struct SourceFile {
  std::string key;  // "/" followed by the path below the input folder, with "/" separators
  fs::path location;
};

struct EncodedFile {
  std::string key;
  std::size_t size = 0;
  std::vector<std::uint8_t> brotli;
  std::optional<std::string> script_sha256_base64;
};

[[nodiscard]] bool is_identifier(std::string_view name) {
  if (name.empty() || (name.front() >= '0' && name.front() <= '9')) return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

[[nodiscard]] std::expected<Options, std::string> parse_options(std::span<char*> arguments) {
  Options options;
  for (std::size_t index = 1; index < arguments.size(); ++index) {
    const std::string_view flag(arguments[index]);
    if (index + 1 >= arguments.size()) return std::unexpected("missing value after " + std::string(flag));
    const std::string_view value(arguments[++index]);
    if (flag == "--input") {
      options.input = fs::path(value);
    } else if (flag == "--output") {
      options.output = fs::path(value);
    } else if (flag == "--function") {
      options.function_name = std::string(value);
    } else {
      return std::unexpected("unknown option " + std::string(flag));
    }
  }
  if (options.input.empty() || options.output.empty() || options.function_name.empty()) {
    return std::unexpected(std::string("usage: embed_assets --input FOLDER --output FILE.cpp --function NAME"));
  }
  if (!is_identifier(options.function_name)) return std::unexpected("not a C++ name: " + options.function_name);
  return options;
}

[[nodiscard]] std::expected<std::vector<SourceFile>, std::string> list_files(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return std::unexpected("not a folder: " + folder.string());
  std::vector<SourceFile> files;
  fs::recursive_directory_iterator walker(folder, error);
  if (error) return std::unexpected("cannot read " + folder.string() + ": " + error.message());
  for (const fs::recursive_directory_iterator end; walker != end; walker.increment(error)) {
    if (error) return std::unexpected("cannot read " + folder.string() + ": " + error.message());
    if (!walker->is_regular_file(error)) continue;
    const fs::path relative = walker->path().lexically_relative(folder);
    files.push_back(SourceFile{.key = "/" + relative.generic_string(), .location = walker->path()});
  }
  if (error) return std::unexpected("cannot read " + folder.string() + ": " + error.message());
  // Byte order, so the reader can look paths up by binary search.
  std::ranges::sort(files, {}, &SourceFile::key);
  return files;
}

[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> read_file(const fs::path& location) {
  std::ifstream stream(location, std::ios::binary);
  if (!stream) return std::unexpected("cannot open " + location.string());
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
  if (stream.bad()) return std::unexpected("cannot read " + location.string());
  return bytes;
}

[[nodiscard]] bool ends_with_any(std::string_view key, std::initializer_list<std::string_view> endings) {
  return std::ranges::any_of(endings, [key](std::string_view ending) { return key.ends_with(ending); });
}

[[nodiscard]] bool is_script(std::string_view key) {
  return ends_with_any(key, {".js", ".mjs"});
}

[[nodiscard]] BrotliEncoderMode brotli_mode_for(std::string_view key) {
  if (ends_with_any(key, {".html", ".js", ".mjs", ".css", ".svg", ".json", ".txt", ".map"}) ||
      key.find("/LICENSE") != std::string_view::npos) {
    return BROTLI_MODE_TEXT;
  }
  if (ends_with_any(key, {".ttf", ".otf", ".woff", ".woff2", ".pfb"})) return BROTLI_MODE_FONT;
  return BROTLI_MODE_GENERIC;
}

[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> brotli_compress(std::span<const std::uint8_t> bytes,
                                                                                    BrotliEncoderMode mode) {
  std::vector<std::uint8_t> compressed(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
  std::size_t compressed_size = compressed.size();
  if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, bytes.size(), bytes.data(),
                            &compressed_size, compressed.data()) != BROTLI_TRUE) {
    return std::unexpected(std::string("brotli compression failed"));
  }
  compressed.resize(compressed_size);
  return compressed;
}

[[nodiscard]] std::expected<std::string, std::string> sha256_base64(std::span<const std::uint8_t> bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &digest_size, EVP_sha256(), nullptr) != 1) {
    return std::unexpected(std::string("SHA-256 failed"));
  }
  std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> text{};
  const int text_size = EVP_EncodeBlock(text.data(), digest.data(), static_cast<int>(digest_size));
  return std::string(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(text_size));
}

[[nodiscard]] std::expected<EncodedFile, std::string> encode_file(const SourceFile& file) {
  auto bytes = read_file(file.location);
  if (!bytes) return std::unexpected(bytes.error());
  auto compressed = brotli_compress(*bytes, brotli_mode_for(file.key));
  if (!compressed) return std::unexpected(compressed.error() + " for " + file.location.string());
  EncodedFile encoded{
      .key = file.key, .size = bytes->size(), .brotli = std::move(*compressed), .script_sha256_base64 = std::nullopt};
  if (is_script(file.key)) {
    auto digest = sha256_base64(*bytes);
    if (!digest) return std::unexpected(digest.error());
    encoded.script_sha256_base64 = std::move(*digest);
  }
  return encoded;
}

// Brotli at its highest quality is slow on the PDF library's megabytes; files are independent.
[[nodiscard]] std::expected<std::vector<EncodedFile>, std::string> encode_all(const std::vector<SourceFile>& files) {
  const std::size_t workers = std::max<std::size_t>(1, std::min<std::size_t>(std::thread::hardware_concurrency(), 16));
  std::vector<std::expected<EncodedFile, std::string>> results(files.size(), std::unexpected(std::string()));
  std::vector<std::future<void>> running;
  for (std::size_t worker = 0; worker < workers; ++worker) {
    running.push_back(std::async(std::launch::async, [&, worker] {
      for (std::size_t index = worker; index < files.size(); index += workers)
        results[index] = encode_file(files[index]);
    }));
  }
  for (auto& task : running) task.get();
  std::vector<EncodedFile> encoded;
  encoded.reserve(files.size());
  for (auto& result : results) {
    if (!result) return std::unexpected(result.error());
    encoded.push_back(std::move(*result));
  }
  return encoded;
}

// Printable ASCII as itself, everything else as a three-digit octal escape (three digits always, so a
// following digit can never extend it).
void append_escaped(std::string& out, std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t byte : bytes) {
    if (byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\' && byte != '?') {
      out += static_cast<char>(byte);
    } else {
      out += '\\';
      out += static_cast<char>('0' + ((byte >> 6) & 7));
      out += static_cast<char>('0' + ((byte >> 3) & 7));
      out += static_cast<char>('0' + (byte & 7));
    }
  }
}

// Adjacent literals, one line each, for an array's initialiser.
void append_literal_lines(std::string& out, std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kBytesPerLine = 96;
  for (std::size_t start = 0; start < bytes.size(); start += kBytesPerLine) {
    out += "    \"";
    append_escaped(out, bytes.subspan(start, std::min(kBytesPerLine, bytes.size() - start)));
    out += "\"\n";
  }
  if (bytes.empty()) out += "    \"\"\n";
}

[[nodiscard]] std::string string_literal(std::string_view text) {
  std::string out = "\"";
  append_escaped(out, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  out += '"';
  return out;
}

[[nodiscard]] std::string render_source(const Options& options, const std::vector<EncodedFile>& files) {
  std::string out;
  out += "// Generated by embed_assets from the folder " + options.input.filename().string() + ". Do not edit.\n";
  out += "#include \"qor_zelvar_native/shell/assets.hpp\"\n\n";
  out += "#pragma GCC diagnostic ignored \"-Woverlength-strings\"\n\n";
  out += "namespace {\n\n";
  for (std::size_t index = 0; index < files.size(); ++index) {
    // One byte more for the literal's terminating zero, which is not part of the entry.
    out += "constexpr unsigned char kBrotli" + std::to_string(index) + "[" +
           std::to_string(files[index].brotli.size() + 1) + "] =\n";
    append_literal_lines(out, files[index].brotli);
    out += "    ;\n\n";
  }
  out += "}  // namespace\n\nnamespace qor_zelvar_native::shell {\n\n";
  out += "EmbeddedSite " + options.function_name + "() noexcept {\n";
  out += "  static constexpr AssetEntry kEntries[] = {\n";
  for (std::size_t index = 0; index < files.size(); ++index) {
    const EncodedFile& file = files[index];
    out += "      {" + string_literal(file.key) + ", {kBrotli" + std::to_string(index) + ", " +
           std::to_string(file.brotli.size()) + "}, " + std::to_string(file.size) + "},\n";
  }
  if (files.empty()) out += "      {\"\", {}, 0},\n";
  out += "  };\n";
  std::vector<const EncodedFile*> scripts;
  for (const EncodedFile& file : files) {
    if (file.script_sha256_base64) scripts.push_back(&file);
  }
  out += "  static constexpr ScriptHash kScriptHashes[] = {\n";
  for (const EncodedFile* script : scripts) {
    out += "      {" + string_literal(script->key) + ", " + string_literal(*script->script_sha256_base64) + "},\n";
  }
  if (scripts.empty()) out += "      {\"\", \"\"},\n";
  out += "  };\n";
  out += "  return EmbeddedSite{.entries = std::span(kEntries, " + std::to_string(files.size()) +
         "), .script_hashes = std::span(kScriptHashes, " + std::to_string(scripts.size()) + ")};\n";
  out += "}\n\n}  // namespace qor_zelvar_native::shell\n";
  return out;
}

[[nodiscard]] std::expected<void, std::string> write_if_changed(const fs::path& output, const std::string& text) {
  if (std::ifstream existing(output, std::ios::binary); existing) {
    std::ostringstream current;
    current << existing.rdbuf();
    if (current.str() == text) return {};
  }
  std::error_code error;
  if (output.has_parent_path()) fs::create_directories(output.parent_path(), error);
  const fs::path partial = output.string() + ".partial";
  {
    std::ofstream stream(partial, std::ios::binary | std::ios::trunc);
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!stream.flush()) return std::unexpected("cannot write " + partial.string());
  }
  fs::rename(partial, output, error);
  if (error) return std::unexpected("cannot replace " + output.string() + ": " + error.message());
  return {};
}

[[nodiscard]] std::expected<void, std::string> embed(const Options& options) {
  auto files = list_files(options.input);
  if (!files) return std::unexpected(files.error());
  auto encoded = encode_all(*files);
  if (!encoded) return std::unexpected(encoded.error());
  return write_if_changed(options.output, render_source(options, *encoded));
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const auto options = parse_options(std::span(argv, static_cast<std::size_t>(argc)));
    if (!options) {
      std::cerr << "embed_assets: " << options.error() << '\n';
      return 2;
    }
    if (const auto done = embed(*options); !done) {
      std::cerr << "embed_assets: " << done.error() << '\n';
      return 1;
    }
    return 0;
  } catch (const std::exception& failure) {
    std::cerr << "embed_assets: " << failure.what() << '\n';
    return 1;
  }
}
