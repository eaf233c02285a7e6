// The sync protocol's tagged payload hash: SHA-256 of "QOR_PAYLOAD_PLAIN_V1", an optional 16-byte
// salt and the canonical JSON of the payload. Not a general keyed or salted hash.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "crypto/digest.hpp"
#include "crypto/error.hpp"
#include "crypto/module_function_error.hpp"

namespace velmora::core::json {
class Value;
}

namespace velmora::crypto {

inline constexpr std::string_view kPayloadPlainTag = "QOR_PAYLOAD_PLAIN_V1";
inline constexpr std::size_t kPayloadSaltSize = 16;
using PayloadSalt = std::array<std::uint8_t, kPayloadSaltSize>;

// SHA-256(tag || salt || canonical JSON), with no separators or length prefixes. Fails only
// when the canonical writer does (Serialization, for a non-finite number built by code).
CryptoResult<Sha256Digest> compute_payload_plain_hash(const core::json::Value& payload,
                                                      const std::optional<PayloadSalt>& salt = std::nullopt);

// Reads `json_text`, then checks the salt's length, then hashes: unreadable text is InvalidJson
// even when the salt is also wrong; a salt of another length than 16 is InvalidSalt; a writer
// failure is PayloadHash.
std::expected<Sha256Digest, ModuleFunctionError> payload_plain_hash(
    std::string_view json_text, std::optional<std::span<const std::uint8_t>> salt = std::nullopt);

}  // namespace velmora::crypto
