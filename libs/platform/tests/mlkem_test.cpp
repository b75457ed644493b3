/*
 * Checks ML-KEM-1024, and the Keccak sponge beneath it, against answers computed elsewhere:
 * OpenSSL digests of random input, and ACVP, Wycheproof, CCTV and accumulated-hash vectors read
 * through qz_test. The vector tests decode hex, feed fixed seeds and messages to keygen_internal
 * and encaps_internal, or keys and ciphertexts to decaps, and compare whole byte strings. A
 * ciphertext of the right length that does not match its key still yields a secret, the rejection
 * key, so those cases are told apart by value and not by an error. The last tests cover ciphertext
 * lengths and the random source behind encaps.
 */
#include "qor_zelvar_platform/mlkem.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mlkem/keccak.hpp"
#include "qor_zelvar_platform/random.hpp"
#include "qor_zelvar_platform/random_testing.hpp"
#include "vectors.hpp"

namespace qor_zelvar_platform::mlkem {
namespace {

using Bytes = std::vector<std::uint8_t>;
using qz_test::unhex;

// Copies into a vector because std::span has no operator==, while vectors can be compared and
// printed by EXPECT_EQ.
Bytes to_bytes(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

// The result views b's storage, so b must outlive it and hold at least 32 bytes. Given a 64-byte
// seed, it yields the first half.
std::span<const std::uint8_t, 32> seed32(const Bytes& b) { return std::span<const std::uint8_t, 32>(b.data(), 32); }

// For SHAKE, out_len chooses how much output to draw. For a fixed-length digest it must equal the
// digest size, because EVP_DigestFinal_ex writes the whole digest whatever the buffer holds.
Bytes openssl_digest(const EVP_MD* md, std::span<const std::uint8_t> input, std::size_t out_len) {
  Bytes out(out_len);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, md, nullptr);
  EVP_DigestUpdate(ctx, input.data(), input.size());
  // Only EVP_DigestFinalXOF takes an output length, which the 1000-byte SHAKE comparisons need.
  if (EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF) {
    EVP_DigestFinalXOF(ctx, out.data(), out.size());
  } else {
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, out.data(), &len);
  }
  EVP_MD_CTX_free(ctx);
  return out;
}

TEST(Keccak, MatchesOpenSslSha3AndShakeOnManyLengthsAndSplits) {
  // Lengths cluster around the rates 72, 136 and 168. One byte below a rate, the suffix and the
  // final padding bit share a byte; exactly at the rate, the padding needs a block of its own.
  for (std::size_t length : {0UL, 1UL, 71UL, 72UL, 73UL, 135UL, 136UL, 137UL, 167UL, 168UL, 169UL, 500UL, 1000UL}) {
    Bytes input(length);
    ASSERT_TRUE(random::fill_random(input).has_value());
    struct Case {
      const EVP_MD* md;
      std::size_t rate;
      std::uint8_t suffix;
      std::size_t out_len;
    };
    for (const Case& c : {Case{EVP_sha3_256(), detail::kSha3_256Rate, detail::kSha3Suffix, 32},
                          Case{EVP_sha3_512(), detail::kSha3_512Rate, detail::kSha3Suffix, 64},
                          Case{EVP_shake128(), detail::kShake128Rate, detail::kShakeSuffix, 1000},
                          Case{EVP_shake256(), detail::kShake256Rate, detail::kShakeSuffix, 1000}}) {
      const Bytes expected = openssl_digest(c.md, input, c.out_len);
      detail::KeccakSponge sponge(c.rate, c.suffix);
      // The second absorb usually starts inside a block: 500 bytes split into 166 and 334. Lengths
      // 0 and 1 make the first absorb empty.
      const std::size_t split = length / 3;
      sponge.absorb(std::span(input).first(split));
      sponge.absorb(std::span(input).subspan(split));
      Bytes out(c.out_len);
      // Squeezed in uneven steps, as SampleNTT does.
      std::size_t done = 0;
      // The first two steps end exactly on a 168-byte SHAKE128 block, the third takes a whole
      // block and the fourth stops inside the next. For a 1000-byte output that leaves 661 bytes
      // for the final squeeze. For a 32-byte digest, min() cuts the steps to 1, 31, 0 and 0, so
      // empty squeezes must not disturb the result.
      for (std::size_t step : {1UL, 167UL, 168UL, 3UL}) {
        const std::size_t n = std::min(step, out.size() - done);
        sponge.squeeze(std::span(out).subspan(done, n));
        done += n;
      }
      sponge.squeeze(std::span(out).subspan(done));
      EXPECT_EQ(out, expected) << "length " << length << " rate " << c.rate;
    }
  }
}

TEST(Keccak, TwoWayShake128MatchesOpenSslOnEachStream) {
  // 34 bytes is the SampleNTT input size: a 32-byte seed and two index bytes. The two seeds are
  // drawn separately so that swapped or mixed streams show up as a mismatch.
  std::array<std::uint8_t, 34> first_seed{}, second_seed{};
  ASSERT_TRUE(random::fill_random(first_seed).has_value());
  ASSERT_TRUE(random::fill_random(second_seed).has_value());
  constexpr std::size_t kBlock = detail::kShake128Rate;
  const Bytes first_expected = openssl_digest(EVP_shake128(), first_seed, 5 * kBlock);
  const Bytes second_expected = openssl_digest(EVP_shake128(), second_seed, 5 * kBlock);
  detail::Shake128x2 xof(first_seed, second_seed);
  Bytes first(5 * kBlock), second(5 * kBlock);
  // Three blocks, then one at a time, as SampleNTT squeezes.
  xof.squeeze_blocks(std::span(first).first(3 * kBlock), std::span(second).first(3 * kBlock));
  // Later calls must continue from the state the first one left: block 3 fills bytes 504 to 671
  // and block 4 bytes 672 to 839 of each stream.
  for (std::size_t block = 3; block < 5; ++block) {
    xof.squeeze_blocks(std::span(first).subspan(block * kBlock, kBlock), std::span(second).subspan(block * kBlock, kBlock));
  }
  EXPECT_EQ(first, first_expected);
  EXPECT_EQ(second, second_expected);
}

TEST(MlKemAcvp, KeyGenInternalReproducesEveryCase) {
  const auto file = qz_test::load_vector_json("mlkem1024_acvp_keygen.json");
  // The count is asserted first, since an empty list would otherwise pass without checking
  // anything.
  ASSERT_EQ(file["tests"].size(), 25U);
  for (const auto& t : file["tests"]) {
    const Bytes d = unhex(t["d"].get<std::string>()), z = unhex(t["z"].get<std::string>());
    const KeyPair pair = keygen_internal(seed32(d), seed32(z));
    EXPECT_EQ(to_bytes(pair.ek), unhex(t["ek"].get<std::string>())) << t["tcId"];
    EXPECT_EQ(to_bytes(pair.dk.span()), unhex(t["dk"].get<std::string>())) << t["tcId"];
  }
}

TEST(MlKemAcvp, EncapsInternalReproducesEveryCaseAndDecapsAgrees) {
  const auto file = qz_test::load_vector_json("mlkem1024_acvp_encap.json");
  ASSERT_EQ(file["tests"].size(), 25U);
  for (const auto& t : file["tests"]) {
    const Bytes ek = unhex(t["ek"].get<std::string>()), m = unhex(t["m"].get<std::string>());
    auto result = encaps_internal(ek, seed32(m));
    ASSERT_TRUE(result.has_value()) << t["tcId"];
    EXPECT_EQ(to_bytes(result->ciphertext), unhex(t["c"].get<std::string>())) << t["tcId"];
    EXPECT_EQ(to_bytes(result->shared_secret.span()), unhex(t["k"].get<std::string>())) << t["tcId"];
    // Opens the ciphertext just produced, using the vector's own dk, so both directions must
    // arrive at the same k.
    auto opened = decaps(unhex(t["dk"].get<std::string>()), result->ciphertext);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(to_bytes(opened->span()), unhex(t["k"].get<std::string>()));
  }
}

TEST(MlKemAcvp, DecapsReproducesValidAndImplicitRejectionCases) {
  const auto file = qz_test::load_vector_json("mlkem1024_acvp_decap.json");
  ASSERT_EQ(file["tests"].size(), 10U);
  for (const auto& t : file["tests"]) {
    auto k = decaps(unhex(t["dk"].get<std::string>()), unhex(t["c"].get<std::string>()));
    // Rejection cases must return a value too. Decapsulation answers a mismatched ciphertext with
    // a key derived from z and the ciphertext, so only the comparison with k separates the two
    // kinds.
    ASSERT_TRUE(k.has_value()) << t["tcId"];
    EXPECT_EQ(to_bytes(k->span()), unhex(t["k"].get<std::string>())) << t["tcId"] << " " << t["reason"];
  }
}

TEST(MlKemAcvp, KeyChecksAgreeWithEveryCase) {
  const auto ek_file = qz_test::load_vector_json("mlkem1024_acvp_ek_check.json");
  for (const auto& t : ek_file["tests"]) {
    // The verdict is compared with the vector's flag instead of being assumed, so refusing a key
    // marked valid fails just as accepting an invalid one does.
    EXPECT_EQ(check_encapsulation_key(unhex(t["ek"].get<std::string>())), t["valid"].get<bool>()) << t["tcId"];
  }
  const auto dk_file = qz_test::load_vector_json("mlkem1024_acvp_dk_check.json");
  for (const auto& t : dk_file["tests"]) {
    EXPECT_EQ(check_decapsulation_key(unhex(t["dk"].get<std::string>())), t["valid"].get<bool>()) << t["tcId"];
  }
}

TEST(MlKemWycheproof, KeyGenFromSeed) {
  const auto file = qz_test::load_vector_json("wycheproof_mlkem_1024_keygen_seed_test.json");
  std::size_t checked = 0;
  for (const auto& group : file["testGroups"]) {
    for (const auto& t : group["tests"]) {
      const Bytes seed = unhex(t["seed"].get<std::string>());
      ASSERT_EQ(seed.size(), 64U);
      // The 64-byte seed is d followed by z: bytes 0 to 31 go in as d and bytes 32 to 63 as z.
      // Swapping them would change both keys.
      const KeyPair pair = keygen_internal(seed32(seed), std::span<const std::uint8_t, 32>(seed.data() + 32, 32));
      EXPECT_EQ(to_bytes(pair.ek), unhex(t["ek"].get<std::string>())) << t["tcId"];
      EXPECT_EQ(to_bytes(pair.dk.span()), unhex(t["dk"].get<std::string>())) << t["tcId"];
      ++checked;
    }
  }
  EXPECT_EQ(checked, 100U);
}

TEST(MlKemWycheproof, DecapsFromSeedIncludingImplicitRejection) {
  const auto file = qz_test::load_vector_json("wycheproof_mlkem_1024_test.json");
  std::size_t valid = 0, invalid = 0;
  for (const auto& group : file["testGroups"]) {
    for (const auto& t : group["tests"]) {
      const Bytes seed = unhex(t["seed"].get<std::string>());
      const Bytes c = unhex(t["c"].get<std::string>());
      // "invalid" here means refused outright. Implicit rejection counts as valid, because it has
      // an expected K to compare with.
      if (t["result"] == "invalid") {
        // A seed that is not 64 bytes never reaches key generation; a wrong-length ciphertext must fail.
        const bool seed_ok = seed.size() == 64;
        if (seed_ok) {
          const KeyPair pair = keygen_internal(seed32(seed), std::span<const std::uint8_t, 32>(seed.data() + 32, 32));
          EXPECT_FALSE(decaps(pair.dk.span(), c).has_value()) << t["tcId"];
        }
        // Counted even when the seed length kept decaps from running, so the total matches the
        // number of invalid vectors and not the number of decaps calls.
        ++invalid;
        continue;
      }
      ASSERT_EQ(seed.size(), 64U);
      const KeyPair pair = keygen_internal(seed32(seed), std::span<const std::uint8_t, 32>(seed.data() + 32, 32));
      EXPECT_EQ(to_bytes(pair.ek), unhex(t["ek"].get<std::string>())) << t["tcId"];
      auto k = decaps(pair.dk.span(), c);
      ASSERT_TRUE(k.has_value()) << t["tcId"];
      EXPECT_EQ(to_bytes(k->span()), unhex(t["K"].get<std::string>())) << t["tcId"];
      ++valid;
    }
  }
  // Exact totals catch a vector file that was cut short or a result label that sent cases down the
  // wrong branch.
  EXPECT_EQ(valid, 153U);
  EXPECT_EQ(invalid, 40U);
}

TEST(MlKemWycheproof, EncapsRefusesUnreducedAndWrongLengthKeys) {
  const auto file = qz_test::load_vector_json("wycheproof_mlkem_1024_encaps_test.json");
  std::size_t valid = 0, invalid = 0;
  for (const auto& group : file["testGroups"]) {
    for (const auto& t : group["tests"]) {
      const Bytes ek = unhex(t["ek"].get<std::string>()), m = unhex(t["m"].get<std::string>());
      ASSERT_EQ(m.size(), 32U);
      // Runs before the result label is looked at: encaps_internal has to refuse a bad key by
      // itself, without the caller having called check_encapsulation_key first.
      auto result = encaps_internal(ek, seed32(m));
      if (t["result"] == "invalid") {
        EXPECT_FALSE(result.has_value()) << t["tcId"];
        EXPECT_FALSE(check_encapsulation_key(ek)) << t["tcId"];
        ++invalid;
        continue;
      }
      ASSERT_TRUE(result.has_value()) << t["tcId"];
      EXPECT_EQ(to_bytes(result->ciphertext), unhex(t["c"].get<std::string>())) << t["tcId"];
      EXPECT_EQ(to_bytes(result->shared_secret.span()), unhex(t["K"].get<std::string>())) << t["tcId"];
      ++valid;
    }
  }
  EXPECT_EQ(valid, 133U);
  EXPECT_EQ(invalid, 136U);
}

TEST(MlKemWycheproof, SemiExpandedDecapsRefusesBrokenKeysAndCiphertexts) {
  const auto file = qz_test::load_vector_json("wycheproof_mlkem_1024_semi_expanded_decaps_test.json");
  std::size_t cases = 0;
  for (const auto& group : file["testGroups"]) {
    for (const auto& t : group["tests"]) {
      // The key comes straight from the vector and not from a seed, so decaps meets malformed keys
      // that keygen_internal would not produce.
      auto k = decaps(unhex(t["dk"].get<std::string>()), unhex(t["c"].get<std::string>()));
      if (t["result"] == "invalid") {
        EXPECT_FALSE(k.has_value()) << t["tcId"] << " " << t["comment"];
      } else {
        ASSERT_TRUE(k.has_value()) << t["tcId"];
        EXPECT_EQ(to_bytes(k->span()), unhex(t["K"].get<std::string>())) << t["tcId"];
      }
      ++cases;
    }
  }
  EXPECT_EQ(cases, 9U);
}

TEST(MlKemCctv, EveryModulusKeyIsRefused) {
  std::ifstream in(qz_test::vector_path("mlkem1024_cctv_modulus.txt"));
  ASSERT_TRUE(in.good());
  std::string line;
  std::size_t keys = 0;
  // An all-zero message will do, since every key in this file is expected to be refused whatever
  // the message.
  const std::array<std::uint8_t, 32> m{};
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const Bytes ek = unhex(line);
    // With the length known to be right, the refusals below must come from the key's contents.
    ASSERT_EQ(ek.size(), kEncapsulationKeyBytes);
    EXPECT_FALSE(check_encapsulation_key(ek)) << "line " << keys;
    EXPECT_EQ(encaps_internal(ek, m).error(), Error::InvalidKey);
    ++keys;
  }
  EXPECT_EQ(keys, 1040U);
}

TEST(MlKemCctv, UnluckySamplingEncapsulatesAndDecapsulates) {
  // Rejection sampling for this input consumes more SHAKE128 output than usual, so a sampler that
  // stops after a fixed amount would get the wrong result.
  const auto t = qz_test::load_vector_json("mlkem1024_cctv_unlucky.json")["tests"][0];
  const Bytes m = unhex(t["m"].get<std::string>());
  auto result = encaps_internal(unhex(t["ek"].get<std::string>()), seed32(m));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(to_bytes(result->ciphertext), unhex(t["c"].get<std::string>()));
  EXPECT_EQ(to_bytes(result->shared_secret.span()), unhex(t["k"].get<std::string>()));
  auto k = decaps(unhex(t["dk"].get<std::string>()), unhex(t["c"].get<std::string>()));
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(to_bytes(k->span()), unhex(t["k"].get<std::string>()));
}

TEST(MlKemCctv, StrcmpCiphertextGetsTheRejectionKey) {
  const auto t = qz_test::load_vector_json("mlkem1024_cctv_strcmp.json")["tests"][0];
  // The expected k is the rejection key. A ciphertext comparison that stopped at a zero byte, as
  // strcmp does, would take the two ciphertexts for equal and return the ordinary secret.
  auto k = decaps(unhex(t["dk"].get<std::string>()), unhex(t["c"].get<std::string>()));
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(to_bytes(k->span()), unhex(t["k"].get<std::string>()));
}

// One iteration of the accumulated procedure: its draws from the RNG stream and what it produces.
struct AccumulatedIteration {
  // Inputs, filled from the RNG stream before run() is called; run() only reads them.
  std::array<std::uint8_t, 32> d{}, z{}, m{};
  std::array<std::uint8_t, kCiphertextBytes> ct_random{};
  std::optional<KeyPair> pair;
  std::optional<Encapsulation> sealed;
  // An empty optional means that step failed or was not reached. The test checks these after the
  // threads have joined.
  std::optional<SharedSecret> opened, rejected;

  // Touches only this object's members, so different iterations can run on different threads.
  // Failures are left as empty optionals instead of being asserted here, because a fatal gtest
  // assertion would only return from run() and not stop the test.
  void run() {
    pair = keygen_internal(d, z);
    auto encapsulated = encaps_internal(pair->ek, m);
    if (!encapsulated) return;
    sealed = std::move(*encapsulated);
    if (auto k = decaps(pair->dk.span(), sealed->ciphertext)) opened = std::move(*k);
    // ct_random has the right length but was not made for this key, so decaps is expected to
    // succeed with the rejection key.
    if (auto k = decaps(pair->dk.span(), ct_random)) rejected = std::move(*k);
  }
};

TEST(MlKemAccumulated, MatchesTheFinalFips203Hash) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr std::size_t kIterations = 100;  // the sanitizer build runs the short published-for-CI count
#else
  constexpr std::size_t kIterations = 10000;
#endif
  const auto file = qz_test::load_vector_json("mlkem1024_accumulated.json");
  std::string expected_hash;
  for (const auto& e : file["expected"]) {
    // The file is searched for the entry matching both the "final" label and this build's
    // iteration count. If none matches, the hash stays empty and the assertion below stops the
    // test.
    if (e["fips203"] == "final" && e["iterations"].get<std::size_t>() == kIterations) expected_hash = e["hash"];
  }
  ASSERT_FALSE(expected_hash.empty());

  // The iterations depend on each other only through the two streams, so each batch draws its inputs in
  // order, computes on several threads, and is absorbed in order: the same procedure, in a fraction of the time.
  constexpr std::size_t kBatch = 100;
  // The outer loop advances by whole batches, so an uneven count would run too many iterations:
  // 10050 would become 10100 and give another hash.
  static_assert(kIterations % kBatch == 0);
  // hardware_concurrency() may return 0, which would start no workers and leave every result
  // empty; the clamp keeps at least one and at most eight.
  const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  // Nothing is absorbed before the first squeeze, so the inputs are the SHAKE128 stream of the
  // empty string, the same on every run.
  detail::KeccakSponge rng(detail::kShake128Rate, detail::kShakeSuffix);
  detail::KeccakSponge accumulator(detail::kShake128Rate, detail::kShakeSuffix);
  std::vector<AccumulatedIteration> batch(kBatch);
  for (std::size_t first = 0; first < kIterations; first += batch.size()) {
    for (auto& it : batch) {
      // Clears the previous batch's results, so a failed iteration cannot pass on values left over
      // from an earlier one.
      it = AccumulatedIteration{};
      // The draw order d, z, m, ct_random is part of the procedure. Changing it, or a size, would
      // shift every later draw and so the final hash.
      rng.squeeze(it.d);
      rng.squeeze(it.z);
      rng.squeeze(it.m);
      rng.squeeze(it.ct_random);
    }
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
      // t is captured by value because the loop goes on changing it. Worker t takes elements t, t
      // + threads and so on; with 8 threads, worker 3 runs 3, 11, up to 99. No two workers share
      // an element, so no lock is needed.
      workers.emplace_back([&batch, t, threads] {
        for (std::size_t i = t; i < batch.size(); i += threads) batch[i].run();
      });
    }
    // Every worker must finish before the results are read below and before the next batch
    // overwrites the elements.
    for (auto& w : workers) w.join();
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const AccumulatedIteration& it = batch[i];
      ASSERT_TRUE(it.sealed && it.opened && it.rejected) << "iteration " << first + i;
      ASSERT_EQ(to_bytes(it.opened->span()), to_bytes(it.sealed->shared_secret.span())) << "iteration " << first + i;
      // The hash depends on this order, ek, dk, ciphertext, shared secret, rejection key, and on
      // going through the iterations by index and not in the order they finished.
      accumulator.absorb(it.pair->ek);
      accumulator.absorb(it.pair->dk.span());
      accumulator.absorb(it.sealed->ciphertext);
      accumulator.absorb(it.sealed->shared_secret.span());
      accumulator.absorb(it.rejected->span());
    }
  }
  std::array<std::uint8_t, 32> hash{};
  // Squeezing ends the absorbing phase, so this comes once, after the last batch.
  accumulator.squeeze(hash);
  EXPECT_EQ(to_bytes(hash), unhex(expected_hash));
}

TEST(MlKem, DecapsRefusesCiphertextOfWrongLength) {
  std::array<std::uint8_t, 32> seed{};
  const KeyPair pair = keygen_internal(seed, seed);
  // An ML-KEM-1024 ciphertext is 1568 bytes; these are empty, one short and one long. Unlike a
  // mismatched ciphertext, a wrong length is an error and yields no key.
  for (std::size_t size : {0UL, 1567UL, 1569UL}) {
    EXPECT_EQ(decaps(pair.dk.span(), Bytes(size)).error(), Error::InvalidLength);
  }
}

TEST(MlKem, EncapsDrawsItsMessageFromTheRandomSourceAndReportsItsFailure) {
  std::array<std::uint8_t, 32> seed{};
  const KeyPair pair = keygen_internal(seed, seed);
  {
    // The braces confine the forced failure to one call. The seam must be gone before the
    // encapsulations below, which need working randomness.
    random::testing::ScopedRandomFailure seam(0);
    EXPECT_EQ(encaps(pair.ek).error(), Error::EntropySource);
  }
  auto first = encaps(pair.ek), second = encaps(pair.ek);
  ASSERT_TRUE(first && second);
  // Same key, two calls: equal ciphertexts would mean that the message was not drawn afresh each
  // time.
  EXPECT_NE(to_bytes(first->ciphertext), to_bytes(second->ciphertext));
  auto opened = decaps(pair.dk.span(), first->ciphertext);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(to_bytes(opened->span()), to_bytes(first->shared_secret.span()));
}

}  // namespace
}  // namespace qor_zelvar_platform::mlkem
