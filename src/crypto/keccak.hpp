// Keccak-f[1600] and a sponge that absorbs, then squeezes in as many steps as the caller likes
// (SHAKE128/SHAKE256 for ML-DSA-65 sampling); not a general hashing API: SHA-256 lives in digest.hpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace velmora::crypto {

// One application of the 24-round permutation to the 5x5 lanes (lane x + 5y at index x + 5y).
void keccak_f1600(std::array<std::uint64_t, 25>& lanes);

// A Keccak sponge with capacity 1600 - 8*rate bits. `domain_byte` is the first byte of the
// padding: 0x1f for SHAKE, 0x06 for SHA-3. Absorbing after the first squeeze is not allowed.
class KeccakSponge {
 public:
  KeccakSponge(std::size_t rate_bytes, std::uint8_t domain_byte);

  static KeccakSponge shake128() { return KeccakSponge(168, 0x1f); }
  static KeccakSponge shake256() { return KeccakSponge(136, 0x1f); }

  void absorb(std::span<const std::uint8_t> data);
  // The first call pads and finishes absorbing; later calls continue the same output stream.
  void squeeze(std::span<std::uint8_t> out);

 private:
  void xor_byte(std::size_t index, std::uint8_t value);
  std::uint8_t byte_at(std::size_t index) const;

  std::array<std::uint64_t, 25> lanes_{};
  std::size_t rate_;
  std::size_t offset_ = 0;  // position inside the current block, absorbing or squeezing
  std::uint8_t domain_;
  bool squeezing_ = false;
};

}  // namespace velmora::crypto
