/*
 * Serves the front end's files out of a table of Brotli-compressed entries held in memory. A
 * request URI is first reduced to a decoded path by asset_path_from_uri, then AssetServer looks
 * that path up, decompresses the entry on its first use and answers with borrowed bytes and a
 * content type. The server keeps two lists that run parallel to the site's entries, one for
 * decoded contents and one for entries that failed to decode, so each entry's index is the key to
 * all its state. Asking for an answer changes those lists without a lock, so calls must not
 * overlap.
 */
#include "qor_zelvar_native/shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

namespace qor_zelvar_native::shell {
namespace {

struct ContentType {
  std::string_view ending;
  std::string_view type;
};

// Every type the front end's files need; the style sheet and the module worker are refused under
// nosniff unless their type is exactly right.
constexpr std::array kContentTypes = {
    ContentType{".html", "text/html; charset=utf-8"},
    ContentType{".js", "text/javascript; charset=utf-8"},
    ContentType{".mjs", "text/javascript; charset=utf-8"},
    ContentType{".css", "text/css; charset=utf-8"},
    ContentType{".json", "application/json"},
    ContentType{".map", "application/json"},
    ContentType{".png", "image/png"},
    ContentType{".svg", "image/svg+xml"},
    ContentType{".ico", "image/x-icon"},
    ContentType{".webp", "image/webp"},
    ContentType{".jpg", "image/jpeg"},
    ContentType{".ttf", "font/ttf"},
    ContentType{".otf", "font/otf"},
    ContentType{".woff", "font/woff"},
    ContentType{".woff2", "font/woff2"},
    ContentType{".wasm", "application/wasm"},
    ContentType{".txt", "text/plain; charset=utf-8"},
};

constexpr std::string_view kBinaryContentType = "application/octet-stream";
constexpr std::string_view kNotFoundContentType = "text/plain; charset=utf-8";

// Gives what follows the last slash, so "/a/b.css" becomes "b.css"; a path without a slash is
// returned whole, and one that ends in a slash gives an empty name.
[[nodiscard]] std::string_view file_name_of(std::string_view path) noexcept {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

[[nodiscard]] int hex_digit_value(char digit) noexcept {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

// Decodes each escape once, so "%2541" becomes "%41" and stays that way. A broken escape refuses
// the whole path instead of being passed through as text.
[[nodiscard]] std::optional<std::string> percent_decode_path(std::string_view encoded) {
  std::string decoded;
  decoded.reserve(encoded.size());
  for (std::size_t index = 0; index < encoded.size(); ++index) {
    if (encoded[index] != '%') {
      decoded += encoded[index];
      continue;
    }
    // Both digits must lie inside the text: for "%4" the size is 2 and index + 2 is 2, so it is
    // refused, while "%41" has size 3 and passes.
    if (index + 2 >= encoded.size()) return std::nullopt;
    const int high = hex_digit_value(encoded[index + 1]);
    const int low = hex_digit_value(encoded[index + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const char byte = static_cast<char>(high * 16 + low);
    // An escaped slash would add a separator that the path as written did not have, and a NUL
    // could end the path early in code that takes C strings.
    if (byte == '\0' || byte == '/') return std::nullopt;
    decoded += byte;
    // Skips the two digits; the loop's own step moves past the percent sign.
    index += 2;
  }
  return decoded;
}

}  // namespace

std::string_view content_type_for_path(std::string_view path) noexcept {
  const std::string_view name = file_name_of(path);
  for (const ContentType& known : kContentTypes) {
    // The name must be longer than the ending, so a file called just ".js" gets the binary type.
    // Matching is case-sensitive, and no ending in the table is the tail of another (".mjs" does
    // not end in ".js"), so the order of the rows does not matter.
    if (name.size() > known.ending.size() && name.ends_with(known.ending)) return known.type;
  }
  // The licence texts of the PDF library's data folders have no ending.
  if (name.starts_with("LICENSE")) return "text/plain; charset=utf-8";
  return kBinaryContentType;
}

std::optional<std::string> asset_path_from_uri(std::string_view uri, std::string_view scheme, std::string_view host) {
  // substr throws when its start is past the end, so the start is capped for a URI shorter than
  // the scheme; the next check then refuses that URI.
  const std::string_view rest = uri.substr(std::min(uri.size(), scheme.size()));
  if (!uri.starts_with(scheme) || !rest.starts_with("://")) return std::nullopt;
  std::string_view after_authority = rest.substr(3);
  if (!after_authority.starts_with(host)) return std::nullopt;
  after_authority.remove_prefix(host.size());
  const std::size_t path_end = after_authority.find_first_of("?#");
  // The query and fragment are cut off before decoding, so an escaped "%3F" stays part of the file
  // name. After the host, "/a%20b.js?v=1" gives "/a b.js". Without either mark path_end is npos
  // and the whole rest is taken.
  const std::string_view path = after_authority.substr(0, path_end);
  // A port, user information or a longer host name would leave something other than "/" here.
  if (!path.starts_with('/')) return std::nullopt;
  return percent_decode_path(path);
}

// Gives the same three headers for a found file and for a 404. The values are copied, so the list
// does not depend on the lifetime of the policy text or the response.
std::vector<std::pair<std::string, std::string>> asset_response_headers(const AssetResponse& response,
                                                                        std::string_view policy) {
  return {
      {"Content-Security-Policy", std::string(policy)},
      {"Content-Type", std::string(response.content_type)},
      {"X-Content-Type-Options", "nosniff"},
  };
}

// Both lists get their full length here and are not resized in this code, so an index from find
// fits all three, and a body lent out earlier is not moved by later requests.
AssetServer::AssetServer(EmbeddedSite site)
    : site_(site), decompressed_(site.entries.size()), undecodable_(site.entries.size(), false) {}

std::optional<std::size_t> AssetServer::find(std::string_view path) const noexcept {
  // A binary search, so the site's entries must be sorted by path in plain string order; an
  // unsorted table would make existing files come out as missing. lower_bound gives the first
  // entry not less than the path, hence the test for equality after it.
  const auto found = std::ranges::lower_bound(site_.entries, path, {}, &AssetEntry::path);
  if (found == site_.entries.end() || found->path != path) return std::nullopt;
  return static_cast<std::size_t>(found - site_.entries.begin());
}

AssetResponse AssetServer::respond(std::string_view path) {
  const AssetResponse not_found{.status = 404, .content_type = kNotFoundContentType, .body = {}};
  const std::optional<std::size_t> index = find(path);
  if (!index || undecodable_[*index]) return not_found;
  const AssetEntry& entry = site_.entries[*index];
  std::optional<std::vector<std::uint8_t>>& content = decompressed_[*index];
  if (!content) {
    ++decompressions_;
    // At least one byte, so the decoder never sees a null output buffer; an empty file stays empty.
    std::vector<std::uint8_t> decoded(std::max<std::size_t>(entry.size, 1));
    // Goes in as the room available and comes out as the number of bytes written. A stream longer
    // than the recorded size fails in the decoder, and a shorter one is caught by the comparison
    // with entry.size.
    std::size_t decoded_size = entry.size;
    const bool decoded_whole = BrotliDecoderDecompress(entry.brotli.size(), entry.brotli.data(), &decoded_size,
                                                       decoded.data()) == BROTLI_DECODER_RESULT_SUCCESS &&
                               decoded_size == entry.size;
    if (!decoded_whole) {
      // Remembers the failure, so later requests for this entry get the 404 at once without
      // another run of the decoder.
      undecodable_[*index] = true;
      return not_found;
    }
    decoded.resize(entry.size);
    content = std::move(decoded);
  }
  return AssetResponse{.status = 200, .content_type = content_type_for_path(entry.path), .body = *content};
}

}  // namespace qor_zelvar_native::shell
