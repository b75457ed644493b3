/*
 * Establishes libargon2 as the oracle and then holds the wrapper's two entry points to it.
 * reference_argon2id first runs on the JSON vectors, so a wrongly filled context shows there and
 * not as an apparent wrapper error. The parameterized test then gives the same password, salt and
 * settings to the oracle, to derive_argon2id, which returns its own buffer, and to
 * derive_argon2id_into, which fills the caller's. The last two tests need no oracle: one changes a
 * single input at a time, the other asks for settings that must be refused.
 */
#include "qor_zelvar_platform/argon2.hpp"

#include <argon2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vectors.hpp"

namespace qor_zelvar_platform::argon2 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Salt = std::array<std::uint8_t, kSaltBytes>;

Bytes bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

Salt salt_of(std::string_view text) {
  Salt salt{};
  // A non-fatal check, since GoogleTest's ASSERT macros only work in functions returning void. The
  // text must have exactly kSaltBytes characters, because the copy below takes that many.
  EXPECT_EQ(text.size(), kSaltBytes);
  std::copy_n(text.begin(), kSaltBytes, salt.begin());
  return salt;
}

// Both the vector test and the wrapper test fill this by position, so reordering the fields would
// silently swap inputs of the same type.
struct ReferenceInput {
  Bytes password, salt, secret, ad;
  std::uint32_t t_cost = 0, m_cost_kib = 0, lanes = 1;
  std::size_t tag_length = 32;
};

// The reference implementation of the Argon2 authors (Debian's libargon2), independent of libsodium:
// the oracle for every case our wrapper can express. It takes any salt length, lanes, secret and data.
Bytes reference_argon2id(ReferenceInput input) {
  Bytes out(input.tag_length);
  argon2_context context{};
  context.out = out.data();
  context.outlen = static_cast<std::uint32_t>(out.size());
  // The context's pointers are not const, which is why the input is taken by value: these are
  // mutable copies that stay alive until argon2_ctx returns.
  context.pwd = input.password.data();
  context.pwdlen = static_cast<std::uint32_t>(input.password.size());
  context.salt = input.salt.data();
  context.saltlen = static_cast<std::uint32_t>(input.salt.size());
  context.secret = input.secret.empty() ? nullptr : input.secret.data();
  context.secretlen = static_cast<std::uint32_t>(input.secret.size());
  context.ad = input.ad.empty() ? nullptr : input.ad.data();
  context.adlen = static_cast<std::uint32_t>(input.ad.size());
  context.t_cost = input.t_cost;
  context.m_cost = input.m_cost_kib;
  context.lanes = input.lanes;
  // Lanes are part of the algorithm and change the tag; the thread count only decides how many of
  // them run at once.
  context.threads = input.lanes;
  context.version = ARGON2_VERSION_13;
  const int status = argon2_ctx(&context, Argon2_id);
  EXPECT_EQ(status, ARGON2_OK) << argon2_error_message(status);
  return out;
}

// Our wrapper only takes 16-byte salts, one lane and neither secret nor associated data, as libsodium
// does; every published case falls outside that (tcId 1 has a secret, associated data and 4 lanes,
// tcId 5 has 2 lanes, and tcId 2-9 all use the 8-byte salt "somesalt"). So the vectors establish the
// reference implementation instead, and the reference then checks the wrapper on expressible inputs.
TEST(Argon2idReference, ReproducesEveryPublishedVector) {
  const auto file = qz_test::load_vector_json("argon2id.json");
  // Without a fixed count, a shortened or empty vector file would let the loop pass while checking
  // less or nothing.
  ASSERT_EQ(file.at("tests").size(), 9U);
  for (const auto& test : file.at("tests")) {
    SCOPED_TRACE("tcId " + std::to_string(test.at("tcId").get<int>()));
    ASSERT_EQ(test.at("version").get<int>(), 0x13);
    const ReferenceInput input{qz_test::unhex(test.at("password").get<std::string>()),
                               qz_test::unhex(test.at("salt").get<std::string>()),
                               qz_test::unhex(test.at("secret").get<std::string>()),
                               qz_test::unhex(test.at("ad").get<std::string>()),
                               test.at("iterations").get<std::uint32_t>(),
                               test.at("memoryKiB").get<std::uint32_t>(),
                               test.at("parallelism").get<std::uint32_t>(),
                               test.at("tagLength").get<std::size_t>()};
    EXPECT_EQ(reference_argon2id(input), qz_test::unhex(test.at("tag").get<std::string>()));
  }
}

struct WrapperCase {
  const char* name;
  std::string_view password;
  std::string_view salt;
  std::uint32_t t_cost;
  std::uint32_t m_cost_kib;
  std::size_t tag_length;
};

class Argon2idWrapper : public ::testing::TestWithParam<WrapperCase> {};

TEST_P(Argon2idWrapper, MatchesTheReferenceImplementation) {
  const WrapperCase& row = GetParam();
  const Salt salt = salt_of(row.salt);
  const Bytes password = bytes_of(row.password);
  const Bytes expected = reference_argon2id(
      {password, Bytes(salt.begin(), salt.end()), {}, {}, row.t_cost, row.m_cost_kib, 1, row.tag_length});

  const auto derived = derive_argon2id(password, salt, row.t_cost, row.m_cost_kib, row.tag_length);
  ASSERT_TRUE(derived.has_value());
  EXPECT_EQ(derived->copy_to_vector(), expected);

  // This form gets no length argument: the size of the span sets the tag length, so the buffer
  // must be created at row.tag_length.
  secret::SecretBytes into(row.tag_length);
  ASSERT_TRUE(derive_argon2id_into(password, salt, row.t_cost, row.m_cost_kib, into.span()).has_value());
  EXPECT_EQ(into.copy_to_vector(), expected);
}

// Each name becomes part of a test name, so it must be unique and use only letters, digits and
// underscores. 64 bytes is the longest output Argon2 takes from a single BLAKE2b hash; 65 is the
// first that needs chained hashes.
INSTANTIATE_TEST_SUITE_P(
    ExpressibleSettings, Argon2idWrapper,
    ::testing::Values(
        // The settings the system derives its PIN and rendezvous keys with.
        WrapperCase{"pin_key", "1234", "0123456789abcdef", 2, 19456, 32},
        WrapperCase{"profile_0", "123456", "fedcba9876543210", 3, 65536, 32},
        WrapperCase{"profile_2", "123456", "fedcba9876543210", 1, 4096, 32},
        // The one-lane settings of the published vectors 3 (256 MiB) and 4, with 16-byte salts.
        WrapperCase{"vector_3_settings_256_MiB", "password", "somesaltsomesalt", 2, 262144, 32},
        WrapperCase{"vector_4_settings", "password", "somesaltsomesalt", 2, 256, 32},
        // More passes than any profile, over little memory.
        WrapperCase{"four_passes", "differentpassword", "diffsaltdiffsalt", 4, 1024, 32},
        // Edges: the smallest memory and output, an empty password, outputs beyond one BLAKE2b block.
        WrapperCase{"minimum_memory_and_output", "pw", "0000000000000000", 1, 8, 16},
        WrapperCase{"empty_password", "", "0000000000000000", 2, 64, 32},
        WrapperCase{"output_of_64_bytes", "password", "somesaltsomesalt", 1, 1024, 64},
        WrapperCase{"output_of_65_bytes", "password", "somesaltsomesalt", 1, 1024, 65},
        WrapperCase{"output_of_1000_bytes", "password", "somesaltsomesalt", 1, 1024, 1000}),
    [](const ::testing::TestParamInfo<WrapperCase>& info) { return std::string(info.param.name); });

TEST(Argon2idWrapper, OneChangedSaltBytePasswordByteOrSettingGivesAnotherKey) {
  const Salt salt = salt_of("0123456789abcdef");
  const Bytes password = bytes_of("1234");
  const auto base = derive_argon2id(password, salt, 2, 64, 32);
  ASSERT_TRUE(base.has_value());
  Salt other_salt = salt;
  // Flips one bit of the last salt byte, 'f' (0x66) to 'g' (0x67), so a salt cut short by even one
  // byte would show.
  other_salt[15] ^= 0x01;
  const auto changed_salt = derive_argon2id(password, other_salt, 2, 64, 32);
  const auto changed_password = derive_argon2id(bytes_of("1235"), salt, 2, 64, 32);
  const auto changed_passes = derive_argon2id(password, salt, 3, 64, 32);
  // Argon2 rounds memory down to a multiple of 4 KiB per lane; 72 is such a multiple, so this run
  // really uses 8 KiB more than the base.
  const auto changed_memory = derive_argon2id(password, salt, 2, 72, 32);
  for (const auto* other : {&changed_salt, &changed_password, &changed_passes, &changed_memory}) {
    ASSERT_TRUE(other->has_value());
    EXPECT_FALSE(secret::ct_equal(base->span(), (*other)->span()));
  }
}

// Two limits are met from both sides: 7 KiB and 15 bytes must fail here, while 8 KiB and 16 bytes
// must succeed in minimum_memory_and_output.
TEST(Argon2idWrapper, RefusesSettingsLibsodiumCannotRunAndWipesTheOutput) {
  const Salt salt = salt_of("0123456789abcdef");
  const Bytes password = bytes_of("1234");
  const struct {
    const char* what;
    std::uint32_t t_cost, m_cost_kib;
    std::size_t out_len;
    Error expected;
  } refusals[] = {
      {"no passes", 0, 64, 32, Error::PrimitiveFailure},
      {"memory below 8 KiB", 1, 7, 32, Error::PrimitiveFailure},
      {"output of 15 bytes", 1, 64, 15, Error::InvalidLength},
      {"empty output", 1, 64, 0, Error::InvalidLength},
  };
  for (const auto& refusal : refusals) {
    const auto derived = derive_argon2id(password, salt, refusal.t_cost, refusal.m_cost_kib, refusal.out_len);
    ASSERT_FALSE(derived.has_value()) << refusal.what;
    EXPECT_EQ(derived.error(), refusal.expected) << refusal.what;

    // Filled with a non-zero pattern so that the zero check below proves a write: a refusal that
    // left the buffer alone would still show 0xaa. The empty output has no bytes to wipe and must
    // count as zero.
    std::vector<std::uint8_t> out(refusal.out_len, 0xaa);
    const auto into = derive_argon2id_into(password, salt, refusal.t_cost, refusal.m_cost_kib, out);
    ASSERT_FALSE(into.has_value()) << refusal.what;
    EXPECT_EQ(into.error(), refusal.expected) << refusal.what;
    EXPECT_TRUE(secret::ct_is_zero(out)) << refusal.what;
  }
}

}  // namespace
}  // namespace qor_zelvar_platform::argon2
