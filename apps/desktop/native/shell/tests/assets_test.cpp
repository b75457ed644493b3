// The embedded asset table and the server of the app's scheme.
#include "qor_zelvar_native/shell/assets.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "qor_zelvar_platform/base64.hpp"
#include "qor_zelvar_platform/sha2.hpp"
#include "test_page_files.hpp"

namespace qor_zelvar_native::shell {
namespace {

using qz_shell_test::test_page_files;

// std::span has no equality operator, so the body is copied into a vector that can be compared
// with a file's content.
[[nodiscard]] std::vector<std::uint8_t> bytes_of(std::span<const std::uint8_t> body) {
  return {body.begin(), body.end()};
}

// Entries and files are compared index by index, which fixes the order of the table too. The
// counts must match first, both to keep the indexing in range and to rule out a surplus entry. The
// size of an entry is that of the plain file, not of its Brotli data.
TEST(AssetTable, HoldsEveryFileOfTheFolderAndNothingElse) {
  const auto files = test_page_files();
  const EmbeddedSite site = test_page_site();
  ASSERT_EQ(site.entries.size(), files.size());
  for (std::size_t index = 0; index < files.size(); ++index) {
    EXPECT_EQ(site.entries[index].path, files[index].path);
    EXPECT_EQ(site.entries[index].size, files[index].content.size()) << files[index].path;
  }
}

// Takes each file the whole way: the server looks up the path, decompresses the entry, and must
// give back the bytes the folder holds.
TEST(AssetTable, EveryPathRoundTripsToTheFilesBytes) {
  AssetServer server(test_page_site());
  for (const auto& file : test_page_files()) {
    const AssetResponse answer = server.respond(file.path);
    EXPECT_EQ(answer.status, 200) << file.path;
    EXPECT_EQ(bytes_of(answer.body), file.content) << file.path;
  }
}

TEST(AssetTable, EntriesAreCompressedNotCopied) {
  // The test page's text files are small, but Brotli still beats their plain size.
  const EmbeddedSite site = test_page_site();
  for (const AssetEntry& entry : site.entries) {
    // A name ending in .mjs doesn't end in .js, since its last three characters are "mjs". The
    // worker module is therefore not held to this rule, and neither are files of other kinds,
    // which may not shrink.
    if (entry.path.ends_with(".js") || entry.path.ends_with(".css") || entry.path.ends_with(".html")) {
      EXPECT_LT(entry.brotli.size(), entry.size) << entry.path;
    }
  }
}

TEST(AssetTable, ScriptHashesAreTheSha256OfEachScriptFileInPathOrder) {
  std::vector<std::pair<std::string, std::string>> expected;
  for (const auto& file : test_page_files()) {
    // Both endings have to be named, as .js alone would leave out the .mjs worker and make the
    // expected list one short.
    if (!file.path.ends_with(".js") && !file.path.ends_with(".mjs")) continue;
    const auto digest = qor_zelvar_platform::sha2::sha256(file.content);
    // The table keeps the bare base64 digest; the quotes and the sha256- prefix appear only in the
    // policy text.
    expected.emplace_back(file.path,
                          qor_zelvar_platform::base64::encode(digest, qor_zelvar_platform::base64::Variant::Standard));
  }
  const EmbeddedSite site = test_page_site();
  ASSERT_EQ(site.script_hashes.size(), expected.size());
  for (std::size_t index = 0; index < expected.size(); ++index) {
    EXPECT_EQ(site.script_hashes[index].path, expected[index].first);
    EXPECT_EQ(site.script_hashes[index].sha256_base64, expected[index].second);
  }
}

class UnknownAssetPath : public testing::TestWithParam<std::string_view> {};

TEST_P(UnknownAssetPath, GetsA404WithNoBody) {
  AssetServer server(test_page_site());
  const AssetResponse answer = server.respond(GetParam());
  EXPECT_EQ(answer.status, 404);
  EXPECT_TRUE(answer.body.empty());
  EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8");
  // The lookup has to fail before any Brotli work is done, so an unknown path costs no
  // decompression.
  EXPECT_EQ(server.decompressions(), 0u);
}

// Lookup is by exact path. "/" isn't turned into the entry page, case isn't folded, blanks and
// extra slashes aren't trimmed, and "/assets/../index.html" isn't resolved, though it would lead
// to a file that exists.
INSTANTIATE_TEST_SUITE_P(PathsOutsideTheTable, UnknownAssetPath,
                         testing::Values("", "/", "index.html", "/index.htm", "/INDEX.HTML", "/index.html/", "/assets",
                                         "/assets/", "/assets/../index.html", "//index.html", "/index.html ",
                                         "/pdfjs/cmaps/license"));

TEST(AssetServer, DecompressesEachEntryOnceAndKeepsIt) {
  AssetServer server(test_page_site());
  const AssetResponse first = server.respond("/index.html");
  const AssetResponse again = server.respond("/index.html");
  EXPECT_EQ(server.decompressions(), 1u);
  // Equal pointers show that both bodies view the bytes the server keeps, not a fresh copy for
  // each answer. A change that moved or dropped the kept bytes would break bodies already handed
  // out.
  EXPECT_EQ(first.body.data(), again.body.data());

  const auto files = test_page_files();
  for (int round = 0; round < 2; ++round) {
    for (const auto& file : files) static_cast<void>(server.respond(file.path));
  }
  // The entry page was already decompressed above, so two more rounds over all files bring the
  // count to one per file, not to one per request.
  EXPECT_EQ(server.decompressions(), files.size());
}

TEST(AssetServer, AnEntryThatDoesNotDecompressToItsSizeIsNotServedAndNotRetried) {
  // Static storage keeps these bytes alive for as long as an entry refers to them.
  static constexpr std::array<std::uint8_t, 4> kNotBrotli = {0xff, 0xff, 0xff, 0xff};
  const EmbeddedSite good = test_page_site();
  const AssetEntry& index_page = good.entries[0];
  // The first entry isn't Brotli at all. The other two carry the entry page's valid data with a
  // wrong size: if the page had 500 bytes, they would claim 501 and 499. Output that is shorter or
  // longer than claimed must both be refused.
  const std::array<AssetEntry, 3> entries = {
      AssetEntry{.path = "/a-garbled.js", .brotli = kNotBrotli, .size = 10},
      AssetEntry{.path = "/b-too-short.html", .brotli = index_page.brotli, .size = index_page.size + 1},
      AssetEntry{.path = "/c-too-long.html", .brotli = index_page.brotli, .size = index_page.size - 1},
  };
  AssetServer server(EmbeddedSite{.entries = entries, .script_hashes = {}});
  for (const AssetEntry& entry : entries) {
    EXPECT_EQ(server.respond(entry.path).status, 404) << entry.path;
    EXPECT_EQ(server.respond(entry.path).status, 404) << entry.path;
  }
  // Each entry was asked for twice but tried once, so the count is 3 and not 6: a failure is
  // remembered just as a success is.
  EXPECT_EQ(server.decompressions(), entries.size());
}

struct ContentTypeCase {
  std::string_view path;
  std::string_view type;
};

class ContentTypes : public testing::TestWithParam<ContentTypeCase> {};

TEST_P(ContentTypes, FollowTheFileNamesEnding) {
  EXPECT_EQ(content_type_for_path(GetParam().path), GetParam().type);
}

// The last ending of the file name decides, so the extra dots in pdf.worker.min don't matter.
// LICENSE and LICENSE_FOXIT have no ending and still count as plain text. Unlisted endings fall
// back to application/octet-stream, as do "/assets/.js", where nothing stands before the ending,
// and "/assets/js", which has no dot.
INSTANTIATE_TEST_SUITE_P(
    FrontEndFiles, ContentTypes,
    testing::Values(ContentTypeCase{"/index.html", "text/html; charset=utf-8"},
                    ContentTypeCase{"/assets/index-BHzrzpH-.js", "text/javascript; charset=utf-8"},
                    ContentTypeCase{"/assets/pdf.worker.min-CIqJB0yW.mjs", "text/javascript; charset=utf-8"},
                    ContentTypeCase{"/assets/index-Da4Z-mvj.css", "text/css; charset=utf-8"},
                    ContentTypeCase{"/brand/qor_zelvar_ext_32.png", "image/png"},
                    ContentTypeCase{"/brand/qor_zelvar_v1_obsidian_glass.svg", "image/svg+xml"},
                    ContentTypeCase{"/pdfjs/cmaps/78-EUC-H.bcmap", "application/octet-stream"},
                    ContentTypeCase{"/pdfjs/cmaps/LICENSE", "text/plain; charset=utf-8"},
                    ContentTypeCase{"/pdfjs/standard_fonts/LICENSE_FOXIT", "text/plain; charset=utf-8"},
                    ContentTypeCase{"/pdfjs/standard_fonts/FoxitSans.pfb", "application/octet-stream"},
                    ContentTypeCase{"/pdfjs/standard_fonts/LiberationSans-Bold.ttf", "font/ttf"},
                    ContentTypeCase{"/assets/.js", "application/octet-stream"},
                    ContentTypeCase{"/assets/js", "application/octet-stream"}));

// The caller passes the policy in; the answer supplies only the type. Comparing the whole vector
// fixes the order of the headers, and nosniff makes the browser keep to the stated type instead of
// guessing one from the content.
TEST(AssetResponseHeaders, CarryThePolicyTheTypeAndNosniff) {
  AssetServer server(test_page_site());
  const AssetResponse style = server.respond("/assets/index-shelltest.css");
  const auto headers = asset_response_headers(style, "default-src 'self'");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Content-Security-Policy", "default-src 'self'"},
      {"Content-Type", "text/css; charset=utf-8"},
      {"X-Content-Type-Options", "nosniff"},
  };
  EXPECT_EQ(headers, expected);
}

// An empty path means that the address must be refused.
struct UriCase {
  std::string_view uri;
  std::optional<std::string_view> path;
};

class AssetPathFromUri : public testing::TestWithParam<UriCase> {};

TEST_P(AssetPathFromUri, AcceptsOnlyTheAppsOwnOrigin) {
  const std::optional<std::string> path = asset_path_from_uri(GetParam().uri, "qzapp", "localhost");
  if (GetParam().path) {
    ASSERT_TRUE(path.has_value()) << GetParam().uri;
    EXPECT_EQ(*path, *GetParam().path);
  } else {
    EXPECT_FALSE(path.has_value()) << GetParam().uri << " gave " << path.value_or("");
  }
}

// The host must be followed directly by a slash, which rules out a port, a longer host name and an
// address without a path. Query and fragment are cut off before the path is returned. Escapes are
// decoded, so "/a%20b%2Ec" becomes "/a b.c", but an encoded slash would add a path separator and
// an encoded zero byte could cut the path short, so both are refused, as are incomplete or non-hex
// escapes.
INSTANTIATE_TEST_SUITE_P(
    Addresses, AssetPathFromUri,
    testing::Values(
        UriCase{"qzapp://localhost/index.html", "/index.html"}, UriCase{"qzapp://localhost/", "/"},
        UriCase{"qzapp://localhost/assets/pdf.worker.min-x.mjs?v=1#top", "/assets/pdf.worker.min-x.mjs"},
        UriCase{"qzapp://localhost/a%20b%2Ec", "/a b.c"}, UriCase{"qzapp://localhost/%e3%81%82", "/\xe3\x81\x82"},
        UriCase{"qzapp://localhost", std::nullopt}, UriCase{"qzapp://localhost?x", std::nullopt},
        UriCase{"qzapp://localhost:8080/index.html", std::nullopt},
        UriCase{"qzapp://localhost.evil/index.html", std::nullopt},
        UriCase{"qzapp://user@localhost/index.html", std::nullopt}, UriCase{"qzapp://other/index.html", std::nullopt},
        UriCase{"qzappx://localhost/index.html", std::nullopt}, UriCase{"qzapp:/localhost/index.html", std::nullopt},
        UriCase{"https://localhost/index.html", std::nullopt}, UriCase{"about:blank", std::nullopt},
        UriCase{"qzapp://localhost/a%2Fb", std::nullopt}, UriCase{"qzapp://localhost/a%00b", std::nullopt},
        UriCase{"qzapp://localhost/a%zzb", std::nullopt}, UriCase{"qzapp://localhost/a%4", std::nullopt},
        UriCase{"qzapp://localhost/a%", std::nullopt}));

}  // namespace
}  // namespace qor_zelvar_native::shell
