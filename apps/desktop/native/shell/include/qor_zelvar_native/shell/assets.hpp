#pragma once
// The front end's files, compiled into the executable as Brotli-compressed entries (written by
// tools/embed_assets), and the server that hands them out decompressed to the web view.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor_zelvar_native::shell {

struct AssetEntry {
  std::string_view path;                 // "/index.html", "/assets/…": always begins with "/"
  std::span<const std::uint8_t> brotli;  // the file's content, Brotli-compressed
  std::size_t size = 0;                  // the content's size once decompressed
};

// The SHA-256 digest of one script file, base64 with padding, as the policy's 'sha256-…' source wants it.
struct ScriptHash {
  std::string_view path;
  std::string_view sha256_base64;
};

// One generated table. Entries are sorted by path (byte order) and paths are unique; script hashes are
// in the same order.
struct EmbeddedSite {
  std::span<const AssetEntry> entries;
  std::span<const ScriptHash> script_hashes;
};

// The front end of this build (its dist folder, or the test page while there is none).
[[nodiscard]] EmbeddedSite embedded_front_end() noexcept;

// The Content-Type under which a path is served, chosen by its file name's ending.
[[nodiscard]] std::string_view content_type_for_path(std::string_view path) noexcept;

// The asset path that an address of the app's own scheme asks for: the percent-decoded path of
// "<scheme>://<host>/…", without query and fragment. Nothing for another scheme or host, for a path that
// does not begin with "/", for a malformed or NUL escape, and for an escaped "/" (which would let two
// addresses name one entry differently).
[[nodiscard]] std::optional<std::string> asset_path_from_uri(std::string_view uri, std::string_view scheme,
                                                             std::string_view host);

struct AssetResponse {
  int status = 404;                    // 200 or 404
  std::string_view content_type;       // "text/plain; charset=utf-8" for a 404
  std::span<const std::uint8_t> body;  // empty for a 404; valid while the server lives
};

// The response headers of every answer of the app's scheme.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> asset_response_headers(const AssetResponse& response,
                                                                                      std::string_view policy);

// Serves the entries of one table. Each entry is decompressed the first time it is asked for and kept,
// decompressed, until the server is released: nothing is decoded twice and nothing is written to disk.
class AssetServer {
 public:
  explicit AssetServer(EmbeddedSite site);
  AssetServer(const AssetServer&) = delete;
  AssetServer& operator=(const AssetServer&) = delete;

  // The entry of `path` (exact match), or a 404 for a path outside the table or an entry that does not
  // decompress to its recorded size.
  [[nodiscard]] AssetResponse respond(std::string_view path);

  // How many entries have been decompressed so far.
  [[nodiscard]] std::size_t decompressions() const noexcept { return decompressions_; }

 private:
  [[nodiscard]] std::optional<std::size_t> find(std::string_view path) const noexcept;

  EmbeddedSite site_;
  std::vector<std::optional<std::vector<std::uint8_t>>> decompressed_;
  std::vector<bool> undecodable_;
  std::size_t decompressions_ = 0;
};

}  // namespace qor_zelvar_native::shell
