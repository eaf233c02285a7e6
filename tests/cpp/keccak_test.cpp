// Checks the Keccak permutation and sponge against OpenSSL's SHAKE and SHA-3 output.
#include "crypto/keccak.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <numeric>
#include <string>
#include <vector>

namespace velmora::crypto {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return b;
}

Bytes openssl_digest(const EVP_MD* md, const Bytes& input, std::size_t out_len, bool xof) {
  Bytes out(out_len);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EXPECT_EQ(EVP_DigestInit_ex(ctx, md, nullptr), 1);
  EXPECT_EQ(EVP_DigestUpdate(ctx, input.data(), input.size()), 1);
  if (xof) {
    EXPECT_EQ(EVP_DigestFinalXOF(ctx, out.data(), out.size()), 1);
  } else {
    unsigned int len = 0;
    EXPECT_EQ(EVP_DigestFinal_ex(ctx, out.data(), &len), 1);
    EXPECT_EQ(len, out_len);
  }
  EVP_MD_CTX_free(ctx);
  return out;
}

TEST(KeccakF1600, ZeroStateKnownAnswer) {
  // First lanes of Keccak-f[1600] applied once, then twice, to the all-zero state.
  std::array<std::uint64_t, 25> lanes{};
  keccak_f1600(lanes);
  EXPECT_EQ(lanes[0], 0xF1258F7940E1DDE7ULL);
  EXPECT_EQ(lanes[1], 0x84D5CCF933C0478AULL);
  EXPECT_EQ(lanes[24], 0xEAF1FF7B5CECA249ULL);
  keccak_f1600(lanes);
  EXPECT_EQ(lanes[0], 0x2D5C954DF96ECB3CULL);
}

struct SpongeCase {
  const char* name;
  std::size_t rate;
  std::uint8_t domain;
  const EVP_MD* (*md)();
  std::size_t out_len;
  bool xof;
};

class SpongeVsOpenSsl : public ::testing::TestWithParam<SpongeCase> {};

// Input lengths straddle every rate in use (72, 136, 168) so padding that lands in the last byte
// of a block, or starts a fresh block, is exercised.
const std::size_t kInputLengths[] = {0, 1, 71, 72, 73, 135, 136, 137, 167, 168, 169, 336, 1000};

TEST_P(SpongeVsOpenSsl, OneShotMatches) {
  const SpongeCase& c = GetParam();
  for (std::size_t n : kInputLengths) {
    const Bytes input = pattern(n);
    KeccakSponge sponge(c.rate, c.domain);
    sponge.absorb(input);
    Bytes out(c.out_len);
    sponge.squeeze(out);
    EXPECT_EQ(out, openssl_digest(c.md(), input, c.out_len, c.xof)) << c.name << " input length " << n;
  }
}

TEST_P(SpongeVsOpenSsl, PiecewiseAbsorbAndSqueezeMatchOneShot) {
  const SpongeCase& c = GetParam();
  const Bytes input = pattern(700);
  // Uneven pieces that cross block boundaries in both directions; a fixed-length digest is
  // squeezed in the first pieces only, up to its length.
  const std::size_t pieces[] = {1, 2, 3, 5, 8, 13, 31, 167, 168, 169, 200};

  KeccakSponge sponge(c.rate, c.domain);
  std::size_t at = 0;
  for (std::size_t p : pieces) {
    const std::size_t take = std::min(p, input.size() - at);
    sponge.absorb(std::span(input).subspan(at, take));
    at += take;
  }
  sponge.absorb(std::span(input).subspan(at));
  const std::size_t total_out =
      c.xof ? std::accumulate(std::begin(pieces), std::end(pieces), std::size_t{0}) : c.out_len;
  Bytes out;
  for (std::size_t p : pieces) {
    Bytes chunk(std::min(p, total_out - out.size()));
    sponge.squeeze(chunk);
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  EXPECT_EQ(out, openssl_digest(c.md(), input, total_out, c.xof)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Digests, SpongeVsOpenSsl,
    ::testing::Values(SpongeCase{"SHAKE128", 168, 0x1f, EVP_shake128, 500, true},
                      SpongeCase{"SHAKE256", 136, 0x1f, EVP_shake256, 500, true},
                      SpongeCase{"SHA3_256", 136, 0x06, EVP_sha3_256, 32, false},
                      SpongeCase{"SHA3_512", 72, 0x06, EVP_sha3_512, 64, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeccakSponge, NamedShakeConstructorsMatchOpenSsl) {
  const Bytes input = pattern(34);
  Bytes a(64), b(64);
  KeccakSponge s128 = KeccakSponge::shake128();
  s128.absorb(input);
  s128.squeeze(a);
  EXPECT_EQ(a, openssl_digest(EVP_shake128(), input, 64, true));
  KeccakSponge s256 = KeccakSponge::shake256();
  s256.absorb(input);
  s256.squeeze(b);
  EXPECT_EQ(b, openssl_digest(EVP_shake256(), input, 64, true));
}

}  // namespace
}  // namespace velmora::crypto
