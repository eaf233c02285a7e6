// Ed25519 verification through OpenSSL's one-shot EVP_DigestVerify, which checks S < L, hashes
// R and the key bytes exactly as received, and compares the recomputed R by its encoding.
#include "crypto/ed25519.hpp"

#include <openssl/evp.h>

#include <memory>

namespace velmora::crypto {

namespace detail {

bool verify_ed25519_message(std::span<const std::uint8_t> message, std::span<const std::uint8_t, 64> signature,
                            std::span<const std::uint8_t, 32> public_key) {
  // Creating the key object does not reject a bad point; verification does, by returning 0.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()), &EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  const int rc = EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size());
  return rc == 1;
}

}  // namespace detail

bool verify_ed25519_signature(std::span<const std::uint8_t, 32> message, std::span<const std::uint8_t, 64> signature,
                              std::span<const std::uint8_t, 32> public_key) {
  return detail::verify_ed25519_message(message, signature, public_key);
}

}  // namespace velmora::crypto
