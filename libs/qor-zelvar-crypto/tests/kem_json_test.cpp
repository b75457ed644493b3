// JSON forms of the hybrid public key, the hybrid ciphertext and the encrypted chunk: both forms,
// keys in any order, unknown keys skipped, fixed X25519 fields, and the reader's positioned messages.
// Positions follow serde_json: a value's fault is reported after its last byte, a missing field or a
// short array at its closing bracket, a repeated key right after that key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qor_zelvar_crypto/chunk_stream.hpp"
#include "qor_zelvar_crypto/hybrid_kem.hpp"
#include "qor_zelvar_crypto/hybrid_kem_json.hpp"
#include "qor_zelvar_platform/json.hpp"

namespace qor_zelvar_crypto {
namespace {

namespace json = qor_zelvar_platform::json;
using chunk_stream::EncryptedChunk;
using hybrid_kem::HybridCiphertext;
using hybrid_kem::HybridKeyPair;
using hybrid_kem::HybridPublicKey;

// "[n,n,...]" with `count` elements.
std::string byte_array(std::size_t count, int value) {
  std::string out = "[";
  // The separator goes before each element but the first, so byte_array(3, 9) is [9,9,9] and a
  // count of zero gives [].
  for (std::size_t i = 0; i < count; ++i) out += (i == 0 ? "" : ",") + std::to_string(value);
  return out + "]";
}

// Each text has two brackets, one digit per element and the commas between: 65 characters for 32
// elements, 63 for 31 and 67 for 33. The expected columns below rest on these lengths, so a
// two-digit value would shift them.
const std::string kX32 = byte_array(32, 9);
const std::string kX31 = byte_array(31, 9);
const std::string kX33 = byte_array(33, 9);

// Folds success and failure into one text, so a single table can hold cases for different types. A
// value that was read is written out again, which brings reordered keys, skipped keys and array
// forms back to the one compact object form.
template <class T>
std::string outcome(std::string_view text) {
  const auto read = json::read<T>(text);
  if (!read) return "ERR " + read.error().text();
  return "OK " + json::write(*read);
}

struct FormCase {
  std::string behaviour;
  // Points at an instantiation of outcome, which is what ties a row to the type it reads.
  std::string (*reader)(std::string_view);
  std::string input;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FormCase. It makes reports show the behaviour text in place of a raw dump of the struct.
void PrintTo(const FormCase& c, std::ostream* os) {
  *os << c.behaviour;
}

class KemJsonForms : public testing::TestWithParam<FormCase> {};

// Whole texts are compared, so a changed error wording or column fails just as a wrong value does.
TEST_P(KemJsonForms, ReadsOrRefusesAsTheFormSays) {
  EXPECT_EQ(GetParam().reader(GetParam().input), GetParam().expected);
}

// The columns can be counted from the inputs. With the ML-KEM key missing, the brace, key and
// colon take 13 characters, the array 65 and the closing brace 1, which gives 79. With 33 elements
// the 32nd ends at column 92 and its comma is 93, so the surplus 9 is reported at 94, as trailing
// characters and not as a wrong length. ML_KEM_EK counts as unknown because key names are
// case-sensitive.
std::vector<FormCase> public_key_cases() {
  const auto pk = outcome<HybridPublicKey>;
  const std::string ok = "OK {\"ml_kem_ek\":[1,2,3],\"x25519_pk\":" + kX32 + "}";
  return {
      {"public key object in field order", pk, R"({"ml_kem_ek":[1,2,3],"x25519_pk":)" + kX32 + "}", ok},
      {"public key keys reversed with unknown keys", pk,
       R"({"note":{"a":[null,true]},"x25519_pk":)" + kX32 + R"(,"ml_kem_ek":[1,2,3],"ML_KEM_EK":7})", ok},
      {"public key array form", pk, "[[1,2,3]," + kX32 + "]", ok},
      {"public key ML-KEM field of any length", pk, R"({"ml_kem_ek":[],"x25519_pk":)" + kX32 + "}",
       "OK {\"ml_kem_ek\":[],\"x25519_pk\":" + kX32 + "}"},
      {"public key as a string", pk, R"("pk")",
       R"(ERR invalid type: string "pk", expected struct HybridPublicKey at line 1 column 4)"},
      {"public key as a number", pk, "12",
       "ERR invalid type: integer `12`, expected struct HybridPublicKey at line 1 column 2"},
      {"public key without its ML-KEM key", pk, R"({"x25519_pk":)" + kX32 + "}",
       "ERR missing field `ml_kem_ek` at line 1 column 79"},
      {"public key with a repeated key", pk, R"({"ml_kem_ek":[],"ml_kem_ek":[]})",
       "ERR duplicate field `ml_kem_ek` at line 1 column 27"},
      {"public key with 31 X25519 bytes", pk, R"({"ml_kem_ek":[],"x25519_pk":)" + kX31 + "}",
       "ERR invalid length 31, expected an array of length 32 at line 1 column 91"},
      {"public key with 33 X25519 bytes", pk, R"({"ml_kem_ek":[],"x25519_pk":)" + kX33 + "}",
       "ERR trailing characters at line 1 column 94"},
      {"public key byte above 255", pk, R"({"ml_kem_ek":[0,256]})",
       "ERR invalid value: integer `256`, expected u8 at line 1 column 19"},
      {"public key array of one element", pk, "[[1]]",
       "ERR invalid length 1, expected struct HybridPublicKey with 2 elements at line 1 column 5"},
      {"public key array of three elements", pk, "[[1]," + kX32 + ",0]", "ERR trailing characters at line 1 column 72"},
  };
}

// A repeated ephemeral key is refused as soon as its name ends: 23 + 65 + 1 + 21 = 110. The empty
// array after it, itself a wrong length, is not reached. In the same way, 31 bytes are reported at
// column 86, before the absence of ml_kem_ct could be noticed at the closing brace.
std::vector<FormCase> ciphertext_cases() {
  const auto ct = outcome<HybridCiphertext>;
  const std::string ok = "OK {\"ml_kem_ct\":[4,5],\"ephemeral_x25519_pk\":" + kX32 + "}";
  return {
      {"ciphertext object in field order", ct, R"({"ml_kem_ct":[4,5],"ephemeral_x25519_pk":)" + kX32 + "}", ok},
      {"ciphertext keys reversed with an unknown key", ct,
       R"({"ephemeral_x25519_pk":)" + kX32 + R"(,"v":"2","ml_kem_ct":[4,5]})", ok},
      {"ciphertext array form", ct, "[[4,5]," + kX32 + "]", ok},
      {"ciphertext as null", ct, "null", "ERR invalid type: null, expected struct HybridCiphertext at line 1 column 4"},
      {"ciphertext without its ephemeral key", ct, R"({"ml_kem_ct":[4,5]})",
       "ERR missing field `ephemeral_x25519_pk` at line 1 column 19"},
      {"ciphertext with a repeated ephemeral key", ct,
       R"({"ephemeral_x25519_pk":)" + kX32 + R"(,"ephemeral_x25519_pk":[]})",
       "ERR duplicate field `ephemeral_x25519_pk` at line 1 column 110"},
      {"ciphertext with 31 ephemeral bytes", ct, R"({"ephemeral_x25519_pk":)" + kX31 + "}",
       "ERR invalid length 31, expected an array of length 32 at line 1 column 86"},
      {"ciphertext ephemeral key as a string", ct, R"({"ephemeral_x25519_pk":"AAAA"})",
       R"(ERR invalid type: string "AAAA", expected an array of length 32 at line 1 column 29)"},
      {"ciphertext negative byte", ct, R"({"ml_kem_ct":[-1]})",
       "ERR invalid value: integer `-1`, expected u8 at line 1 column 16"},
  };
}

// The index must fit 32 bits: 4294967295 reads, and 4294967296 is refused at column 19, after nine
// characters of brace, key and colon and ten digits. A number is not converted to a boolean, so an
// is_final of 1 fails. Reading stops at the first fault, which is why the input with index -1
// reports the number and not the two absent fields.
std::vector<FormCase> chunk_cases() {
  const auto chunk = outcome<EncryptedChunk>;
  const std::string ok = R"(OK {"index":7,"is_final":true,"ciphertext":[1,2,3]})";
  return {
      {"chunk object in field order", chunk, R"({"index":7,"is_final":true,"ciphertext":[1,2,3]})", ok},
      {"chunk keys in another order with an unknown key", chunk,
       R"({"ciphertext":[1,2,3],"tag":[0],"is_final":true,"index":7})", ok},
      {"chunk array form", chunk, "[7,true,[1,2,3]]", ok},
      {"chunk index at the largest u32", chunk, R"({"index":4294967295,"is_final":false,"ciphertext":[]})",
       R"(OK {"index":4294967295,"is_final":false,"ciphertext":[]})"},
      {"chunk index above u32", chunk, R"({"index":4294967296,"is_final":false,"ciphertext":[]})",
       "ERR invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
      {"chunk negative index", chunk, R"({"index":-1})",
       "ERR invalid value: integer `-1`, expected u32 at line 1 column 11"},
      {"chunk array of two elements", chunk, "[7,true]",
       "ERR invalid length 2, expected struct EncryptedChunk with 3 elements at line 1 column 8"},
      {"chunk array of four elements", chunk, "[7,true,[],1]", "ERR trailing characters at line 1 column 12"},
      {"chunk as a boolean", chunk, "true",
       "ERR invalid type: boolean `true`, expected struct EncryptedChunk at line 1 column 4"},
      {"chunk without ciphertext", chunk, R"({"index":0,"is_final":true})",
       "ERR missing field `ciphertext` at line 1 column 27"},
      {"chunk with is_final twice", chunk, R"({"is_final":true,"is_final":false})",
       "ERR duplicate field `is_final` at line 1 column 27"},
      {"chunk final flag as a number", chunk, R"({"index":0,"is_final":1})",
       "ERR invalid type: integer `1`, expected a boolean at line 1 column 23"},
      {"chunk ciphertext byte above 255", chunk, R"({"ciphertext":[300]})",
       "ERR invalid value: integer `300`, expected u8 at line 1 column 18"},
  };
}

std::vector<FormCase> all_cases() {
  std::vector<FormCase> all;
  for (auto cases : {public_key_cases(), ciphertext_cases(), chunk_cases()}) {
    all.insert(all.end(), cases.begin(), cases.end());
  }
  return all;
}

// With no name generator the cases are numbered in the order of all_cases, so a row added in the
// middle renumbers those after it. The behaviour texts could not serve as names, since they
// contain spaces.
INSTANTIATE_TEST_SUITE_P(Records, KemJsonForms, testing::ValuesIn(all_cases()));

TEST(KemJson, AGeneratedPublicKeyRoundTripsThroughCompactJson) {
  const auto pair = HybridKeyPair::generate();
  ASSERT_TRUE(pair.has_value());
  const HybridPublicKey& key = pair->public_key();
  const std::string text = json::write(key);
  // This JSON holds only fixed keys and numbers, so a blank or line break anywhere could come only
  // from formatting.
  EXPECT_EQ(text.find_first_of(" \n\r\t"), std::string::npos);
  EXPECT_TRUE(text.starts_with(R"({"ml_kem_ek":[)"));
  EXPECT_NE(text.find(R"(],"x25519_pk":[)"), std::string::npos);
  const auto read = json::read<HybridPublicKey>(text);
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(*read, key);
  // The reader accepts an ML-KEM key of any length, so the full size is checked separately here.
  EXPECT_EQ(read->ml_kem_ek.size(), hybrid_kem::kMlKemKeyBytes);
}

TEST(KemJson, AnEncapsulationCiphertextRoundTripsAndStillDecapsulates) {
  const auto pair = HybridKeyPair::generate();
  ASSERT_TRUE(pair.has_value());
  auto encapsulation = hybrid_kem::encapsulate_with_pin(pair->public_key(), std::nullopt);
  ASSERT_TRUE(encapsulation.has_value());
  const auto read = json::read<HybridCiphertext>(json::write(encapsulation->ciphertext));
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(*read, encapsulation->ciphertext);
  const auto keys = hybrid_kem::decapsulate_with_pin(*pair, *read, std::nullopt);
  ASSERT_TRUE(keys.has_value());
  // ML-KEM answers a damaged ciphertext of the right length with a different secret and not with
  // an error, so a successful decapsulation proves little until the keys themselves are compared.
  EXPECT_TRUE(std::ranges::equal(keys->bytes(), encapsulation->keys.bytes()));
}

TEST(KemJson, ReadingFromBytesGivesTheSameOutcomeAsFromText) {
  const std::string text = R"({"index":1,"is_final":false,"ciphertext":[0,255]})";
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  const auto from_bytes = json::read<EncryptedChunk>(std::span<const std::uint8_t>(bytes));
  ASSERT_TRUE(from_bytes.has_value());
  // The values 0 and 255 are the two ends of the range that a ciphertext element may take.
  EXPECT_EQ(*from_bytes, (EncryptedChunk{1, false, {0, 255}}));
}

}  // namespace
}  // namespace qor_zelvar_crypto
