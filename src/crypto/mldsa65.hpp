// ML-DSA-65 signature verification (pure variant, empty context) over caller-computed digests;
// not signing, not key generation, not the pre-hashed variant.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/error.hpp"

namespace velmora::crypto {

inline constexpr std::size_t kMlDsa65PublicKeyBytes = 1952;
inline constexpr std::size_t kMlDsa65SignatureBytes = 3309;

// A decoded public key: the matrix seed, the high bits t1 of the key's vector (6 polynomials,
// coefficients 0..1023) and tr, the 64-byte hash of the encoded key that the message
// representative starts with. Built for each verification and never cached.
struct MlDsa65PublicKey {
  std::array<std::uint8_t, 32> rho{};
  std::array<std::array<std::int32_t, 256>, 6> t1{};
  std::array<std::uint8_t, 64> tr{};
};

// Fails with SignatureVerification "Invalid ML-DSA-65 public key" unless `encoded` is 1952 bytes.
CryptoResult<MlDsa65PublicKey> decode_ml_dsa65_public_key(std::span<const std::uint8_t> encoded);

// Verifies `signature` over the 32-byte `message`. Fails with SignatureVerification
// "Invalid ML-DSA-65 signature" for a wrong length, a malformed hint or a response out of bound,
// and "ML-DSA-65 verification failed" for a well-formed signature that does not match.
CryptoResult<void> verify_ml_dsa65_expanded(const MlDsa65PublicKey& key, std::span<const std::uint8_t, 32> message,
                                            std::span<const std::uint8_t> signature);

// Decodes the key and verifies; every failure, whatever its kind, is false.
bool verify_ml_dsa65_signature(std::span<const std::uint8_t, 32> message, std::span<const std::uint8_t> signature,
                               std::span<const std::uint8_t> public_key);

namespace detail {
// The same check over a message of any length; the system only signs digests, but known-answer
// vectors come with empty and long messages too.
CryptoResult<void> verify_ml_dsa65_message(const MlDsa65PublicKey& key, std::span<const std::uint8_t> message,
                                           std::span<const std::uint8_t> signature);
}  // namespace detail

}  // namespace velmora::crypto
