// Ed25519 signature verification (RFC 8032, pure, no context) over caller-computed digests;
// not signing and not key handling.
#pragma once

#include <cstdint>
#include <span>

namespace velmora::crypto {

// True when the 64-byte signature R || S verifies for the 32-byte message under the 32-byte key.
// Cofactorless: S must be below the group order, R is compared by its encoding and never
// decoded, and keys of small order are not refused on that account. Never fails otherwise.
bool verify_ed25519_signature(std::span<const std::uint8_t, 32> message, std::span<const std::uint8_t, 64> signature,
                              std::span<const std::uint8_t, 32> public_key);

namespace detail {
// The same check over a message of any length, for the published test vectors.
bool verify_ed25519_message(std::span<const std::uint8_t> message, std::span<const std::uint8_t, 64> signature,
                            std::span<const std::uint8_t, 32> public_key);
}  // namespace detail

}  // namespace velmora::crypto
