// Keccak-f[1600] and the sponge used for SHAKE; written here because ML-DSA-65 squeezes in many
// small steps, which the OpenSSL 3.0 digest interface cannot do.
#include "crypto/keccak.hpp"

#include <bit>
#include <cassert>

namespace velmora::crypto {
namespace {

constexpr std::array<std::uint64_t, 24> kRoundConstants = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// Rotation offsets r[x + 5y].
constexpr std::array<int, 25> kRho = {
    0, 1, 62, 28, 27, 36, 44, 6, 55, 20, 3, 10, 43, 25, 39, 41, 45, 15, 21, 8, 18, 2, 61, 56, 14,
};

}  // namespace

void keccak_f1600(std::array<std::uint64_t, 25>& a) {
  for (std::uint64_t rc : kRoundConstants) {
    // theta
    std::uint64_t c[5];
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
    for (int x = 0; x < 5; ++x) {
      const std::uint64_t d = c[(x + 4) % 5] ^ std::rotl(c[(x + 1) % 5], 1);
      for (int y = 0; y < 25; y += 5) a[x + y] ^= d;
    }
    // rho and pi: lane (x, y) moves to (y, 2x + 3y)
    std::array<std::uint64_t, 25> b;
    for (int x = 0; x < 5; ++x) {
      for (int y = 0; y < 5; ++y) {
        b[y + 5 * ((2 * x + 3 * y) % 5)] = std::rotl(a[x + 5 * y], kRho[x + 5 * y]);
      }
    }
    // chi
    for (int y = 0; y < 25; y += 5) {
      for (int x = 0; x < 5; ++x) a[x + y] = b[x + y] ^ (~b[(x + 1) % 5 + y] & b[(x + 2) % 5 + y]);
    }
    // iota
    a[0] ^= rc;
  }
}

KeccakSponge::KeccakSponge(std::size_t rate_bytes, std::uint8_t domain_byte)
    : rate_(rate_bytes), domain_(domain_byte) {
  assert(rate_bytes > 0 && rate_bytes < 200 && rate_bytes % 8 == 0);
}

// Lanes are little-endian byte strings; index bytes explicitly so the host's order does not matter.
void KeccakSponge::xor_byte(std::size_t index, std::uint8_t value) {
  lanes_[index / 8] ^= static_cast<std::uint64_t>(value) << (8 * (index % 8));
}

std::uint8_t KeccakSponge::byte_at(std::size_t index) const {
  return static_cast<std::uint8_t>(lanes_[index / 8] >> (8 * (index % 8)));
}

void KeccakSponge::absorb(std::span<const std::uint8_t> data) {
  assert(!squeezing_);
  for (std::uint8_t byte : data) {
    xor_byte(offset_++, byte);
    if (offset_ == rate_) {
      keccak_f1600(lanes_);
      offset_ = 0;
    }
  }
}

void KeccakSponge::squeeze(std::span<std::uint8_t> out) {
  if (!squeezing_) {
    // pad10*1 with the domain bits in front; both may land in the same byte.
    xor_byte(offset_, domain_);
    xor_byte(rate_ - 1, 0x80);
    keccak_f1600(lanes_);
    offset_ = 0;
    squeezing_ = true;
  }
  for (std::uint8_t& byte : out) {
    if (offset_ == rate_) {
      keccak_f1600(lanes_);
      offset_ = 0;
    }
    byte = byte_at(offset_++);
  }
}

}  // namespace velmora::crypto
