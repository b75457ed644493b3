/*
 * Implements the public-key encryption under ML-KEM. Key generation publishes t = A s + e for
 * small secret s and e; encryption masks the message with fresh small vectors, and decryption uses
 * s to cancel all but a little noise, which rounding removes. Randomness comes only from the seed
 * arguments, so equal inputs give equal outputs, as decapsulation requires. Products are taken in
 * the NTT domain: vectors are transformed before inner_product and results transformed back, while
 * t and s are stored already transformed.
 */
#include "mlkem/kpke.hpp"

#include <algorithm>

#include "mlkem/keccak.hpp"
#include "mlkem/ntt.hpp"
#include "mlkem/poly.hpp"
#include "qor_zelvar_platform/secret.hpp"

namespace qor_zelvar_platform::mlkem::detail {
namespace {

// Wipes a polynomial structure holding secret coefficients when it leaves scope.
template <typename T>
struct Wiped {
  T value{};
  Wiped() = default;
  // Copying is disabled so that no duplicate of the secret arises through this wrapper.
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  // Overwrites the object's own bytes, so T must be plain data; memory behind a pointer would not
  // be reached.
  ~Wiped() { secret::wipe(std::span(reinterpret_cast<std::uint8_t*>(&value), sizeof(T))); }
};

// The index-th block of Size bytes.
template <std::size_t Size, typename Byte, std::size_t Extent>
std::span<Byte, Size> piece(std::span<Byte, Extent> bytes, int index) noexcept {
  // The caller keeps the index in range: Size 384 and index 2 give bytes 768 to 1151.
  return bytes.subspan(Size * static_cast<std::size_t>(index)).template first<Size>();
}

// Â[i][j] = SampleNTT(rho || j || i), two entries of a row at a time; `transposed` gives Â^T, as
// encryption needs.
void generate_matrix(std::span<const std::uint8_t, 32> rho, bool transposed, PolyMatrix& a) noexcept {
  // Columns are filled in pairs, so an odd kK would write past the end of each row.
  static_assert(kK % 2 == 0);
  std::array<std::uint8_t, 34> first_seed{}, second_seed{};
  std::copy(rho.begin(), rho.end(), first_seed.begin());
  std::copy(rho.begin(), rho.end(), second_seed.begin());
  for (int i = 0; i < kK; ++i) {
    for (int j = 0; j < kK; j += 2) {
      const auto row = static_cast<std::uint8_t>(i);
      const auto column = static_cast<std::uint8_t>(j), next_column = static_cast<std::uint8_t>(j + 1);
      // The seed ends in (column, row) for Â and (row, column) for its transpose.
      first_seed[32] = transposed ? row : column;
      first_seed[33] = transposed ? column : row;
      second_seed[32] = transposed ? row : next_column;
      second_seed[33] = transposed ? next_column : row;
      sample_ntt_x2(first_seed, second_seed, a[i][j], a[i][j + 1]);
    }
  }
}

// out = sum_j a[j] x b[j] in the NTT domain, with a single reduction at the end.
void inner_product(const PolyVec& a, const PolyVec& b, Poly& out) noexcept {
  // Starts at zero and is wiped because one factor is usually secret: s in key generation and
  // decryption, y in encryption.
  Wiped<WidePoly> sum;
  for (int j = 0; j < kK; ++j) multiply_ntts_accumulate(sum.value, a[j], b[j]);
  reduce_wide(sum.value, out);
}

// out[i] = sum_j a[i][j] x v[j].
void matrix_vector_product(const PolyMatrix& a, const PolyVec& v, PolyVec& out) noexcept {
  for (int i = 0; i < kK; ++i) inner_product(a[i], v, out[i]);
}

}  // namespace

void k_pke_keygen(std::span<const std::uint8_t, 32> d, std::span<std::uint8_t, kPkeEncryptionKeyBytes> ek,
                  std::span<std::uint8_t, kPkeDecryptionKeyBytes> dk) noexcept {
  secret::SecretArray<64> rho_sigma;
  const std::uint8_t k_byte = kK;
  // Hashing kK along with d separates the parameter sets: the same d gives unrelated keys for
  // another kK.
  sha3_512(d, std::span(&k_byte, 1), rho_sigma.span());
  const auto rho = rho_sigma.span().first<32>();
  const auto sigma = rho_sigma.span().last<32>();

  PolyMatrix a_hat;
  generate_matrix(rho, false, a_hat);
  Wiped<PolyVec> s, e;
  // Each noise polynomial needs its own counter value, or two would come out identical. With kK =
  // 4, s takes 0 to 3 and e takes 4 to 7.
  std::uint8_t n = 0;
  for (auto& p : s.value) sample_poly_cbd_prf(sigma, n++, p);
  for (auto& p : e.value) sample_poly_cbd_prf(sigma, n++, p);
  for (auto& p : s.value) ntt(p);
  for (auto& p : e.value) ntt(p);

  PolyVec t_hat;
  matrix_vector_product(a_hat, s.value, t_hat);
  // Both sides are in the NTT domain here, which is why e was transformed too.
  for (int i = 0; i < kK; ++i) poly_add(t_hat[i], e.value[i]);

  for (int i = 0; i < kK; ++i) {
    byte_encode<12>(t_hat[i], piece<kPolyBytes>(ek, i));
    byte_encode<12>(s.value[i], piece<kPolyBytes>(dk, i));
  }
  // Publishing the 32-byte rho lets the encrypting side regenerate the whole matrix instead of
  // receiving it.
  std::copy(rho.begin(), rho.end(), ek.begin() + kPolyVecBytes);
}

void k_pke_encrypt(std::span<const std::uint8_t, kPkeEncryptionKeyBytes> ek, std::span<const std::uint8_t, 32> m,
                   std::span<const std::uint8_t, 32> r, std::span<std::uint8_t, kPkeCiphertextBytes> c) noexcept {
  PolyVec t_hat;
  for (int i = 0; i < kK; ++i) byte_decode<12>(piece<kPolyBytes>(ek, i), t_hat[i]);
  const auto rho = ek.subspan<kPolyVecBytes, 32>();

  PolyMatrix a_hat_transposed;
  generate_matrix(rho, true, a_hat_transposed);

  Wiped<PolyVec> y, e1, u;
  Wiped<Poly> e2, mu, v;
  // The order y, e1, e2 is fixed: with kK = 4 they use counters 0 to 3, 4 to 7 and 8. Changing it
  // would change the ciphertexts and break agreement with other implementations.
  std::uint8_t n = 0;
  for (auto& p : y.value) sample_poly_cbd_prf(r, n++, p);
  for (auto& p : e1.value) sample_poly_cbd_prf(r, n++, p);
  sample_poly_cbd_prf(r, n, e2.value);
  for (auto& p : y.value) ntt(p);

  matrix_vector_product(a_hat_transposed, y.value, u.value);
  for (int i = 0; i < kK; ++i) {
    // e1 was never transformed, so the product must return to the ordinary domain before the
    // addition; the same holds for v with e2 and mu.
    ntt_inverse(u.value[i]);
    poly_add(u.value[i], e1.value[i]);
  }

  byte_decode<1>(m, mu.value);
  // Spreads each message bit as far apart as the modulus 3329 allows: 0 stays 0 and 1 becomes
  // 1665, so small noise cannot turn one into the other.
  decompress<1>(mu.value);
  inner_product(t_hat, y.value, v.value);
  ntt_inverse(v.value);
  poly_add(v.value, e2.value);
  poly_add(v.value, mu.value);

  for (int i = 0; i < kK; ++i) {
    // Lossy and in place: low-order information is dropped to shorten the ciphertext, and the
    // rounding error adds to the noise that decryption must absorb.
    compress<kDu>(u.value[i]);
    byte_encode<kDu>(u.value[i], piece<32 * kDu>(c, i));
  }
  compress<kDv>(v.value);
  byte_encode<kDv>(v.value, c.subspan<kCiphertextUBytes, kCiphertextVBytes>());
}

void k_pke_decrypt(std::span<const std::uint8_t, kPkeDecryptionKeyBytes> dk,
                   std::span<const std::uint8_t, kPkeCiphertextBytes> c, std::span<std::uint8_t, 32> m) noexcept {
  Wiped<PolyVec> u_prime, s_hat;
  Wiped<Poly> v_prime, w;
  for (int i = 0; i < kK; ++i) {
    byte_decode<kDu>(piece<32 * kDu>(c, i), u_prime.value[i]);
    decompress<kDu>(u_prime.value[i]);
    // Only u needs the transform: s_hat is stored in NTT form, and v stays in the ordinary domain
    // for the subtraction.
    ntt(u_prime.value[i]);
    byte_decode<12>(piece<kPolyBytes>(dk, i), s_hat.value[i]);
  }
  byte_decode<kDv>(c.subspan<kCiphertextUBytes, kCiphertextVBytes>(), v_prime.value);
  decompress<kDv>(v_prime.value);

  inner_product(s_hat.value, u_prime.value, w.value);
  ntt_inverse(w.value);
  // Reuses v_prime's storage, so the recovered message is wiped with it on return.
  Poly& message = v_prime.value;
  poly_sub(message, w.value);
  // Rounds each coefficient to the nearer of 0 and half the modulus, going round at 3329: 100 and
  // 3300 give 0, and 1700 gives 1.
  compress<1>(message);
  byte_encode<1>(message, m);
}

}  // namespace qor_zelvar_platform::mlkem::detail
