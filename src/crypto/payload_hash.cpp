// The tagged payload hash: the domain tag keeps these digests apart from every other SHA-256 use.
#include "crypto/payload_hash.hpp"

#include <algorithm>
#include <string>

#include "core/json.hpp"
#include "crypto/jcs.hpp"

namespace velmora::crypto {

// Turns a payload into a tagged digest in two layers. payload_plain_hash takes JSON text, parses
// it, fixes the salt's size and wraps each failure as a ModuleFunctionError;
// compute_payload_plain_hash serialises the parsed value completely before it starts the hasher,
// so a writer failure leaves no partial digest.
CryptoResult<Sha256Digest> compute_payload_plain_hash(const core::json::Value& payload,
                                                      const std::optional<PayloadSalt>& salt) {
  std::string canonical;
  if (auto r = write_canonical_json(payload, canonical); !r) return std::unexpected(std::move(r.error()));
  Sha256 h;
  h.update(kPayloadPlainTag);
  // Without a salt nothing is fed here, so the JSON follows the tag directly; a salt of sixteen
  // zero bytes still changes the hashed input.
  if (salt) h.update(std::span<const std::uint8_t>(*salt));
  h.update(canonical);
  return h.finish();
}

std::expected<Sha256Digest, ModuleFunctionError> payload_plain_hash(std::string_view json_text,
                                                                    std::optional<std::span<const std::uint8_t>> salt) {
  auto value = core::json::parse(json_text, core::json::Keys::last_wins);
  if (!value) {
    return std::unexpected(
        ModuleFunctionError{ModuleFunctionErrorKind::InvalidJson, "invalid JSON: " + value.error().to_string()});
  }
  std::optional<PayloadSalt> fixed;
  if (salt) {
    // The copy below writes salt->size() bytes into a 16-byte array, so a longer salt must be
    // turned away first.
    if (salt->size() != kPayloadSaltSize) {
      return std::unexpected(ModuleFunctionError{
          ModuleFunctionErrorKind::InvalidSalt, "salt must be exactly 16 bytes, got " + std::to_string(salt->size())});
    }
    fixed.emplace();
    std::copy(salt->begin(), salt->end(), fixed->begin());
  }
  auto digest = compute_payload_plain_hash(*value, fixed);
  if (!digest) {
    return std::unexpected(
        ModuleFunctionError{ModuleFunctionErrorKind::PayloadHash, "payload_plain_hash: " + digest.error().message()});
  }
  return *digest;
}

}  // namespace velmora::crypto
