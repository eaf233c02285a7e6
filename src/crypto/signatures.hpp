// Hybrid signature bundles (Ed25519 and ML-DSA-65, both required) and the one include for every
// signature check; not signing.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "crypto/ed25519.hpp"
#include "crypto/mldsa65.hpp"

namespace velmora::crypto {

struct HybridSignature {
  std::array<std::uint8_t, 64> ed25519{};
  std::vector<std::uint8_t> ml_dsa65;  // any length; a wrong one simply fails
};

struct HybridPublicKey {
  std::array<std::uint8_t, 32> ed25519{};
  std::vector<std::uint8_t> ml_dsa65;  // any length; a wrong one simply fails
};

// True only when both parts verify. Ed25519 is checked first, and when it fails the ML-DSA-65
// part is not looked at.
bool verify_hybrid_signature(std::span<const std::uint8_t, 32> message, const HybridSignature& signature,
                             const HybridPublicKey& public_key);

}  // namespace velmora::crypto
