/*
 * Seals and opens messages with AES-256-GCM through OpenSSL's EVP interface; a sealed message is
 * the ciphertext followed directly by its tag. Cipher::create expands the key once into a context,
 * and each later call restarts that context with a new nonce, feeds the associated data, then the
 * text, and finally produces or checks the tag. Because the calls on a Cipher share its context,
 * they must not run at the same time. Callers choose the nonce and must not seal twice with the
 * same one under a key. The free functions at the end build a Cipher for a single call.
 */
#include "qor_zelvar_platform/aes_gcm.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <utility>

namespace qor_zelvar_platform::aes_gcm {
namespace {

// EVP takes int lengths. GCM accepts its associated data and text in any number of updates, so longer
// inputs go through in pieces of this size.
constexpr std::size_t kMaxUpdateBytes = std::size_t{1} << 30;

struct CipherContextFree {
  // EVP_CIPHER_CTX_free cleanses the provider context, key schedule included.
  void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Failures other than a bad tag leave entries in OpenSSL's thread-local error queue; drop them so they
// cannot be mistaken for the cause of a later, unrelated failure.
std::unexpected<Error> library_failure() noexcept {
  ERR_clear_error();
  return std::unexpected(Error::PrimitiveFailure);
}

// A null output pointer is what tells EVP that the input is associated data and not text, so this
// must run before transform. Empty data makes no call at all.
bool absorb_aad(EVP_CIPHER_CTX* context, std::span<const std::uint8_t> aad) noexcept {
  while (!aad.empty()) {
    const auto piece = aad.first(std::min(aad.size(), kMaxUpdateBytes));
    int ignored = 0;
    if (EVP_CipherUpdate(context, nullptr, &ignored, piece.data(), static_cast<int>(piece.size())) != 1) {
      return false;
    }
    aad = aad.subspan(piece.size());
  }
  return true;
}

// GCM is a counter mode: every update gives back exactly as many bytes as it was given.
bool transform(EVP_CIPHER_CTX* context, std::span<const std::uint8_t> in, std::uint8_t* out) noexcept {
  while (!in.empty()) {
    const auto piece = in.first(std::min(in.size(), kMaxUpdateBytes));
    int written = 0;
    // `written` is an int and the piece size a size_t; cmp_not_equal compares their true values,
    // so a negative count could not pass as a large unsigned one.
    if (EVP_CipherUpdate(context, out, &written, piece.data(), static_cast<int>(piece.size())) != 1 ||
        std::cmp_not_equal(written, piece.size())) {
      return false;
    }
    out += piece.size();
    in = in.subspan(piece.size());
  }
  return true;
}

std::expected<void, Error> encrypt(EVP_CIPHER_CTX* context, NonceView nonce, std::span<const std::uint8_t> aad,
                                   std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) noexcept {
  // The first test keeps the subtraction from wrapping when `out` is shorter than a tag.
  // Subtracting from out.size() also avoids adding to plaintext.size(), which could overflow.
  if (out.size() < kTagBytes || out.size() - kTagBytes != plaintext.size()) {
    return std::unexpected(Error::InvalidLength);
  }
  // A null cipher and key keep the key schedule set up once in Cipher::create; only the nonce changes.
  if (EVP_EncryptInit_ex(context, nullptr, nullptr, nullptr, nonce.data()) != 1 || !absorb_aad(context, aad) ||
      !transform(context, plaintext, out.data())) {
    return library_failure();
  }
  // GCM holds back no partial block, so the final call has nothing to write, but it still
  // completes the tag. The tag can therefore be fetched only after it, and it goes right behind
  // the ciphertext.
  std::array<std::uint8_t, kTagBytes> no_output{};
  int final_bytes = 0;
  if (EVP_EncryptFinal_ex(context, no_output.data(), &final_bytes) != 1 || final_bytes != 0 ||
      EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagBytes), out.data() + plaintext.size()) !=
          1) {
    return library_failure();
  }
  return {};
}

// OpenSSL writes plaintext before it has checked the tag, so `out` is wiped on every failure.
std::expected<void, Error> decrypt(EVP_CIPHER_CTX* context, NonceView nonce, std::span<const std::uint8_t> aad,
                                   std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out) noexcept {
  // `sealed` must hold at least a tag, which open_append checks first, and `out` must have room
  // for the rest.
  const auto ciphertext = sealed.first(sealed.size() - kTagBytes);
  // The control call takes a non-const pointer, so the tag is copied out of the read-only input.
  std::array<std::uint8_t, kTagBytes> tag{};
  std::ranges::copy(sealed.last(kTagBytes), tag.begin());
  // This also turns the context, set up for encryption in create, to decryption. GCM runs the
  // block cipher forwards in both directions, so the same key schedule serves. The expected tag
  // has to be set before the final call that compares it.
  if (EVP_DecryptInit_ex(context, nullptr, nullptr, nullptr, nonce.data()) != 1 ||
      EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagBytes), tag.data()) != 1 ||
      !absorb_aad(context, aad) || !transform(context, ciphertext, out.data())) {
    secret::wipe(out);
    return library_failure();
  }
  std::array<std::uint8_t, kTagBytes> no_output{};
  int final_bytes = 0;
  // A tag mismatch is reported as 0 with nothing on the error queue.
  if (EVP_DecryptFinal_ex(context, no_output.data(), &final_bytes) != 1) {
    secret::wipe(out);
    ERR_clear_error();
    return std::unexpected(Error::AuthenticationFailed);
  }
  return {};
}

}  // namespace

// State is complete only from here on, so the moves and the destructor, which need to delete it,
// are defaulted below and not where the class is declared.
struct Cipher::State {
  CipherContext context;
};

Cipher::Cipher(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
// Moving leaves the source with a null state_, which is why the sealing and opening methods test
// it before touching the context.
Cipher::Cipher(Cipher&&) noexcept = default;
Cipher& Cipher::operator=(Cipher&&) noexcept = default;
Cipher::~Cipher() = default;

// The nonce is left null because each message brings its own. OpenSSL keeps its own expanded key,
// so the caller's key need only live for this call.
std::expected<Cipher, Error> Cipher::create(KeyView key) {
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nullptr) != 1) {
    return library_failure();
  }
  // The default IV length of EVP_aes_256_gcm is the 12 bytes used here; make sure of it.
  if (EVP_CIPHER_CTX_get_iv_length(context.get()) != static_cast<int>(kNonceBytes)) return library_failure();
  return Cipher(std::make_unique<State>(State{std::move(context)}));
}

std::expected<void, Error> Cipher::seal_into(NonceView nonce, std::span<const std::uint8_t> aad,
                                             std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) {
  if (!state_) return std::unexpected(Error::PrimitiveFailure);
  return encrypt(state_->context.get(), nonce, aad, plaintext, out);
}

// Adds ciphertext and tag behind what `out` already holds, for example a header. The resize may
// reallocate, so neither `aad` nor `plaintext` may view `out`.
std::expected<void, Error> Cipher::seal_append(NonceView nonce, std::span<const std::uint8_t> aad,
                                               std::span<const std::uint8_t> plaintext,
                                               std::vector<std::uint8_t>& out) {
  if (!state_) return std::unexpected(Error::PrimitiveFailure);
  const std::size_t previous = out.size();
  out.resize(previous + plaintext.size() + kTagBytes);
  auto sealed = encrypt(state_->context.get(), nonce, aad, plaintext, std::span(out).subspan(previous));
  // Drops the partly written tail, so after an error `out` has its earlier contents and size.
  if (!sealed) out.resize(previous);
  return sealed;
}

std::expected<std::vector<std::uint8_t>, Error> Cipher::seal(NonceView nonce, std::span<const std::uint8_t> aad,
                                                             std::span<const std::uint8_t> plaintext) {
  std::vector<std::uint8_t> out;
  if (auto sealed = seal_append(nonce, aad, plaintext, out); !sealed) return std::unexpected(sealed.error());
  return out;
}

std::expected<void, Error> Cipher::open_append(NonceView nonce, std::span<const std::uint8_t> aad,
                                               std::span<const std::uint8_t> sealed, secret::SecretBytes& out) {
  if (!state_) return std::unexpected(Error::PrimitiveFailure);
  // Input too short to hold a tag cannot be authentic, so it gets the same error as a wrong tag.
  // The check also keeps the size arithmetic below from wrapping; input of exactly kTagBytes is a
  // valid sealed empty message.
  if (sealed.size() < kTagBytes) return std::unexpected(Error::AuthenticationFailed);
  const std::size_t previous = out.size();
  out.resize(previous + sealed.size() - kTagBytes);
  auto opened = decrypt(state_->context.get(), nonce, aad, sealed, out.span().subspan(previous));
  // decrypt has already wiped the new tail, so this only removes it; earlier contents stay.
  if (!opened) out.resize(previous);
  return opened;
}

std::expected<secret::SecretBytes, Error> Cipher::open(NonceView nonce, std::span<const std::uint8_t> aad,
                                                       std::span<const std::uint8_t> sealed) {
  secret::SecretBytes out;
  if (auto opened = open_append(nonce, aad, sealed, out); !opened) return std::unexpected(opened.error());
  return out;
}

// Expands the key again on every call and frees the context on return; for many messages under one
// key, keep a Cipher instead.
std::expected<std::vector<std::uint8_t>, Error> seal(KeyView key, NonceView nonce, std::span<const std::uint8_t> aad,
                                                     std::span<const std::uint8_t> plaintext) {
  auto cipher = Cipher::create(key);
  if (!cipher) return std::unexpected(cipher.error());
  return cipher->seal(nonce, aad, plaintext);
}

std::expected<void, Error> seal_append(KeyView key, NonceView nonce, std::span<const std::uint8_t> aad,
                                       std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& out) {
  auto cipher = Cipher::create(key);
  if (!cipher) return std::unexpected(cipher.error());
  return cipher->seal_append(nonce, aad, plaintext, out);
}

std::expected<secret::SecretBytes, Error> open(KeyView key, NonceView nonce, std::span<const std::uint8_t> aad,
                                               std::span<const std::uint8_t> sealed) {
  auto cipher = Cipher::create(key);
  if (!cipher) return std::unexpected(cipher.error());
  return cipher->open(nonce, aad, sealed);
}

std::expected<void, Error> open_append(KeyView key, NonceView nonce, std::span<const std::uint8_t> aad,
                                       std::span<const std::uint8_t> sealed, secret::SecretBytes& out) {
  auto cipher = Cipher::create(key);
  if (!cipher) return std::unexpected(cipher.error());
  return cipher->open_append(nonce, aad, sealed, out);
}

}  // namespace qor_zelvar_platform::aes_gcm
