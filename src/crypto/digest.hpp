// SHA-256 (one-shot and incremental), HMAC-SHA256 and lower-case hexadecimal text of bytes.
// Not for signatures, canonical JSON or the sync protocol's tagged hashes, which build on it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct evp_md_ctx_st;  // the hashing library's context, kept out of this header

namespace velmora::crypto {

inline constexpr std::size_t kSha256Size = 32;
using Sha256Digest = std::array<std::uint8_t, kSha256Size>;

Sha256Digest sha256(std::span<const std::uint8_t> data);
Sha256Digest sha256(std::string_view data);

// Incremental SHA-256: feed any number of pieces, then `finish`. After `finish` the object
// starts over empty and may be fed again.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  Sha256& update(std::span<const std::uint8_t> data);
  Sha256& update(std::string_view data);
  Sha256Digest finish();

 private:
  evp_md_ctx_st* ctx_;
};

// HMAC-SHA256 (RFC 2104) of `data` under `key`; any key length.
Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
Sha256Digest hmac_sha256(std::string_view key, std::string_view data);

// Two lower-case hexadecimal digits per byte, most significant first.
std::string hex_encode(std::span<const std::uint8_t> bytes);
std::string hex_encode(std::string_view bytes);
// The bytes of an even-length text of hexadecimal digits in either case; none otherwise.
// No prefix such as "0x" is accepted here.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text);

}  // namespace velmora::crypto
