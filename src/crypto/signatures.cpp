// Hybrid bundle verification: the cheap Ed25519 check gates the ML-DSA-65 one.
#include "crypto/signatures.hpp"

namespace velmora::crypto {

bool verify_hybrid_signature(std::span<const std::uint8_t, 32> message, const HybridSignature& signature,
                             const HybridPublicKey& public_key) {
  if (!verify_ed25519_signature(message, signature.ed25519, public_key.ed25519)) return false;
  const auto key = decode_ml_dsa65_public_key(public_key.ml_dsa65);
  if (!key) return false;
  return verify_ml_dsa65_expanded(*key, message, signature.ml_dsa65).has_value();
}

}  // namespace velmora::crypto
