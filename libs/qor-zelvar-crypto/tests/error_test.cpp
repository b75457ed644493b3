/*
 * Checks the number and the exact text of CryptoError values against one table. Each row's number
 * is cast to the enum, and message(), to_string() and stream output must all give the row's text.
 * A second test collects the texts in a set, where a repeated message would lower the count.
 */
#include "qor_zelvar_crypto/error.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

namespace qor_zelvar_crypto {
namespace {

struct Row {
  // Cast straight to CryptoError, so moving an enumerator pairs its number with another row's text
  // and fails.
  int number;
  const char* text;
};

// The fixed table of messages, in declaration order.
constexpr Row kRows[] = {
    {0, "invalid encapsulation key length or encoding"},
    {1, "invalid ciphertext length or encoding"},
    {2, "low-order or degenerate shared secret rejected"},
    {3, "hkdf expansion failed"},
    {4, "aead encryption failed"},
    {5, "aead authentication failed"},
    {6, "invalid chunk stream sequence or truncation detected"},
    {7, "invalid chunk size configuration"},
    {8, "invalid rendezvous code format"},
    {9, "invalid qor id format"},
    {10, "argon2 derivation failed"},
    {11, "csprng entropy source failed"},
    {12, "i/o stream error during sealing or unsealing"},
    {13, "unsupported protocol version"},
    {14, "invalid reverse inbox token"},
    {15, "ed25519 signature verification failed"},
    {16, "ephemeral server key shard required for split-key unsealing"},
    {17, "malformed binary wire v2 envelope"},
    {18, "envelope expired under mandatory timed destruction policy"},
    {19, "prekey xeddsa signature verification failed"},
    {20, "signing_public_key must match identity_public_key for XEdDSA"},
    {21, "prekey revision rollback detected"},
    {22, "peer identity public key changed unexpectedly"},
    {23, "decompression safety ceiling exceeded"},
    {24, "unsupported payload compression codec"},
    {25, "compressed payload stream malformed"},
};

class CryptoErrorMessage : public ::testing::TestWithParam<Row> {};

TEST_P(CryptoErrorMessage, DisplaysExactlyItsFixedMessage) {
  const auto error = static_cast<CryptoError>(GetParam().number);
  EXPECT_EQ(message(error), GetParam().text);
  EXPECT_EQ(to_string(error), GetParam().text);
  std::ostringstream shown;
  shown << error;
  EXPECT_EQ(shown.str(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(AllVariants, CryptoErrorMessage, ::testing::ValuesIn(kRows));

TEST(CryptoError, HasTwentySixVariantsInOneByteWithDistinctMessages) {
  // Checked while compiling: a wider underlying type stops the build.
  static_assert(sizeof(CryptoError) == 1);
  std::set<std::string> seen;
  for (const Row& row : kRows) seen.insert(to_string(static_cast<CryptoError>(row.number)));
  // The rows run from 0 to 25, so 26 entries remain only if no two texts are equal.
  EXPECT_EQ(seen.size(), 26U);
  EXPECT_EQ(to_string(static_cast<CryptoError>(25)), "compressed payload stream malformed");
  // Ties an enumerator's name to its number, which the casts from plain integers above cannot do.
  EXPECT_EQ(static_cast<int>(CryptoError::CompressedStreamMalformed), 25);
}

}  // namespace
}  // namespace qor_zelvar_crypto
