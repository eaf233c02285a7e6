// Checks Ed25519 verification: the RFC 8032 vectors, single-bit changes, S >= L, and how keys of
// small order, non-canonical key encodings and non-canonical R values are treated.
#include "crypto/ed25519.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace velmora::crypto {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Key = std::array<std::uint8_t, 32>;
using Sig = std::array<std::uint8_t, 64>;

Bytes from_hex(std::string_view hex) {
  Bytes out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  return out;
}
template <std::size_t N>
std::array<std::uint8_t, N> fixed_hex(std::string_view hex) {
  const Bytes b = from_hex(hex);
  std::array<std::uint8_t, N> out{};
  EXPECT_EQ(b.size(), N);
  std::copy_n(b.begin(), std::min(N, b.size()), out.begin());
  return out;
}

struct Rfc8032Case {
  const char* name;
  const char* public_key;
  const char* message;
  const char* signature;
};

class Rfc8032 : public ::testing::TestWithParam<Rfc8032Case> {};

TEST_P(Rfc8032, VerifiesAndRejectsAChangedMessage) {
  const Rfc8032Case& c = GetParam();
  const Key key = fixed_hex<32>(c.public_key);
  const Sig sig = fixed_hex<64>(c.signature);
  Bytes msg = from_hex(c.message);
  EXPECT_TRUE(detail::verify_ed25519_message(msg, sig, key));
  msg.push_back(0);
  EXPECT_FALSE(detail::verify_ed25519_message(msg, sig, key));
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, Rfc8032,
    ::testing::Values(
        Rfc8032Case{"test1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
                    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46b"
                    "d25bf5f0595bbe24655141438e7a100b"},
        Rfc8032Case{"test2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
                    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c"
                    "387b2eaeb4302aeeb00d291612bb0c00"},
        Rfc8032Case{"test3", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
                    "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc659"
                    "4a7c15e9716ed28dc027beceea1ec40a"},
        Rfc8032Case{"sha_abc", "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
                    "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
                    "454d4423643ce80e2a9ac94fa54ca49f",
                    "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e030"
                    "3dca179c138ac17ad9bef1177331a704"}),
    [](const auto& info) { return std::string(info.param.name); });

// A signature over a 32-byte digest, made with OpenSSL from the RFC 8032 test 1 secret key.
class Ed25519Digest : public ::testing::Test {
 protected:
  void SetUp() override {
    const Bytes seed = from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()), &EVP_PKEY_free);
    std::size_t len = key.size();
    ASSERT_EQ(EVP_PKEY_get_raw_public_key(pkey.get(), key.data(), &len), 1);
    for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(0xa0 + i);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    ASSERT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()), 1);
    len = sig.size();
    ASSERT_EQ(EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()), 1);
  }
  std::array<std::uint8_t, 32> message{};
  Sig sig{};
  Key key{};
};

TEST_F(Ed25519Digest, GoodSignatureVerifies) { EXPECT_TRUE(verify_ed25519_signature(message, sig, key)); }

TEST_F(Ed25519Digest, AnySingleBitFlipFails) {
  for (std::size_t bit = 0; bit < 256; ++bit) {
    auto m = message;
    m[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(verify_ed25519_signature(m, sig, key)) << "message bit " << bit;
    auto k = key;
    k[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(verify_ed25519_signature(message, sig, k)) << "key bit " << bit;
  }
  for (std::size_t bit = 0; bit < 512; ++bit) {
    auto s = sig;
    s[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(verify_ed25519_signature(message, s, key)) << (bit < 256 ? "R" : "S") << " bit " << bit % 256;
  }
}

TEST_F(Ed25519Digest, SPlusGroupOrderIsRefused) {
  // L = 2^252 + 27742317777372353535851937790883648493, little-endian. [S + L]B = [S]B, so only
  // the range check on S tells the two apart.
  const Bytes order = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  auto s = sig;
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned v = s[32 + i] + order[i] + carry;
    s[32 + i] = static_cast<std::uint8_t>(v);
    carry = v >> 8;
  }
  ASSERT_EQ(carry, 0u);
  EXPECT_FALSE(verify_ed25519_signature(message, s, key));
}

// With R the encoding of the base point B and S = 1, [S]B - [k]A = B - [k]A: the signature
// verifies exactly when [k]A is the identity.
constexpr std::string_view kBasePoint = "5866666666666666666666666666666666666666666666666666666666666666";

Sig base_point_signature() {
  Sig s{};
  const Bytes r = from_hex(kBasePoint);
  std::copy(r.begin(), r.end(), s.begin());
  s[32] = 1;
  return s;
}

// (SHA-512(R || A || M) mod L) mod 4, over the bytes of A exactly as given.
unsigned k_mod_4(const Sig& sig, const Key& key, const std::array<std::uint8_t, 32>& message) {
  Bytes input(sig.begin(), sig.begin() + 32);
  input.insert(input.end(), key.begin(), key.end());
  input.insert(input.end(), message.begin(), message.end());
  std::array<std::uint8_t, 64> h{};
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(input.data(), input.size(), h.data(), &len, EVP_sha512(), nullptr), 1);
  const Bytes order = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  BIGNUM* k = BN_lebin2bn(h.data(), 64, nullptr);
  BIGNUM* l = BN_lebin2bn(order.data(), 32, nullptr);
  BN_CTX* ctx = BN_CTX_new();
  EXPECT_EQ(BN_mod(k, k, l, ctx), 1);
  const unsigned r = static_cast<unsigned>(BN_mod_word(k, 4));
  BN_CTX_free(ctx);
  BN_free(l);
  BN_free(k);
  return r;
}

struct OddKeyCase {
  const char* name;
  const char* key;
  bool order_four;  // the point has order 4 (true) or is the identity (false)
};

class Ed25519OddKeys : public ::testing::TestWithParam<OddKeyCase> {};

// Keys of small order are not refused, and a y encoded at or above the field prime is read
// modulo the prime; verification then rests on the cofactorless equation alone, with k taken
// over the key bytes as received (so two encodings of one point verify different messages).
TEST_P(Ed25519OddKeys, VerdictFollowsTheEquation) {
  const OddKeyCase& c = GetParam();
  const Key key = fixed_hex<32>(c.key);
  const Sig sig = base_point_signature();
  int accepted = 0;
  for (int i = 0; i < 16; ++i) {
    std::array<std::uint8_t, 32> message{};
    message[0] = static_cast<std::uint8_t>(i);
    const bool expected = !c.order_four || k_mod_4(sig, key, message) == 0;
    EXPECT_EQ(verify_ed25519_signature(message, sig, key), expected) << "message " << i;
    accepted += expected;
  }
  if (c.order_four) {
    EXPECT_GT(accepted, 0) << "no message exercised the accepting side";
  }
}

INSTANTIATE_TEST_SUITE_P(
    SmallOrder, Ed25519OddKeys,
    ::testing::Values(
        // y = 0: the point (sqrt(-1), 0) of order 4, the 32 zero bytes.
        OddKeyCase{"zero_bytes", "0000000000000000000000000000000000000000000000000000000000000000", true},
        // The same point with y written as p.
        OddKeyCase{"y_equal_p", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},
        OddKeyCase{"identity", "0100000000000000000000000000000000000000000000000000000000000000", false},
        // The identity with y written as p + 1.
        OddKeyCase{"identity_y_p_plus_1", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
        // The identity with the sign bit of x set although x = 0: OpenSSL decodes it as the identity.
        OddKeyCase{"identity_sign_bit", "0100000000000000000000000000000000000000000000000000000000000080", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Ed25519, KeyThatIsNoPointFails) {
  // y = 2 gives no x on the curve.
  const Key key = fixed_hex<32>("0200000000000000000000000000000000000000000000000000000000000000");
  EXPECT_FALSE(verify_ed25519_signature(std::array<std::uint8_t, 32>{}, base_point_signature(), key));
}

TEST(Ed25519, RIsComparedByItsEncoding) {
  // Under the identity key with S = 0, [S]B - [k]A is the identity for every message, so R must be
  // the identity's canonical encoding; the same point written with y = p + 1 does not match.
  const Key identity = fixed_hex<32>("0100000000000000000000000000000000000000000000000000000000000000");
  Sig sig{};
  sig[0] = 1;
  const std::array<std::uint8_t, 32> message{};
  EXPECT_TRUE(verify_ed25519_signature(message, sig, identity));
  const Bytes non_canonical = from_hex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  std::copy(non_canonical.begin(), non_canonical.end(), sig.begin());
  EXPECT_FALSE(verify_ed25519_signature(message, sig, identity));
}

}  // namespace
}  // namespace velmora::crypto
