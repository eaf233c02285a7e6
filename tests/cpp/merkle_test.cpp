// Checks the Merkle root (pad leaf, node tag, tree shape, leaf-length errors) and the tagged
// payload hash (tag, salt, canonical JSON, the order of its checks), against SHA-256 taken here.
#include "crypto/merkle.hpp"
#include "crypto/payload_hash.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <limits>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace velmora::crypto {
namespace {

using Bytes = std::vector<std::uint8_t>;

// SHA-256 over the concatenation of the pieces, straight from OpenSSL.
Sha256Digest h(std::initializer_list<std::string_view> pieces) {
  std::string all;
  for (std::string_view p : pieces) all += p;
  Sha256Digest out{};
  unsigned int len = 0;
  // EXPECT is used because ASSERT returns from a void function and this one returns a digest. If
  // OpenSSL fails, the failure is recorded against the running test and the caller still gets a
  // digest.
  EXPECT_EQ(EVP_Digest(all.data(), all.size(), out.data(), &len, EVP_sha256(), nullptr), 1);
  return out;
}
// The view does not own its bytes: the digest has to outlive it. Nested calls such as node(node(a,
// b), node(c, d)) are fine, since the temporaries live until the whole expression ends.
std::string_view sv(const Sha256Digest& d) { return {reinterpret_cast<const char*>(d.data()), d.size()}; }

// Byte j is i * 37 + j, cut to eight bits: leaf(1) starts 37, 38, 39, and leaf(7) starts at 259 -
// 256 = 3. The leaves used here start with different bytes, so a swapped or repeated leaf changes
// the root.
Sha256Digest leaf(int i) {
  Sha256Digest d{};
  for (std::size_t j = 0; j < d.size(); ++j) d[j] = static_cast<std::uint8_t>(i * 37 + j);
  return d;
}

const Sha256Digest kPad = h({"QOR_PAD_LEAF_V1"});
Sha256Digest node(const Sha256Digest& l, const Sha256Digest& r) { return h({"QOR_NODE_V1", sv(l), sv(r)}); }

// A second construction of the same tree: recursive halves over the padded list.
Sha256Digest reference_root(std::vector<Sha256Digest> level) {
  if (level.empty()) return kPad;
  if (level.size() == 1) return level[0];
  // The smallest power of two that holds all the leaves: for five, width goes 1, 2, 4, 8 and three
  // pads are added, while four leaves stay four.
  std::size_t width = 1;
  while (width < level.size()) width *= 2;
  level.resize(width, kPad);
  while (level.size() > 1) {
    std::vector<Sha256Digest> up;
    // Reading i + 1 is within bounds because the width is a power of two, so each level above the
    // root has an even count: 8, 4, 2, then 1.
    for (std::size_t i = 0; i < level.size(); i += 2) up.push_back(node(level[i], level[i + 1]));
    level = up;
  }
  return level[0];
}

TEST(Merkle, PadLeafIsTheTaggedDigest) { EXPECT_EQ(merkle_pad_leaf(), kPad); }

TEST(Merkle, EmptyGivesPadAndOneLeafComesBackUnhashed) {
  EXPECT_EQ(compute_merkle_root({}), kPad);
  const Sha256Digest one[] = {leaf(1)};
  EXPECT_EQ(compute_merkle_root(one), leaf(1));
}

TEST(Merkle, SmallTreesHaveTheGivenShape) {
  const Sha256Digest l0 = leaf(0), l1 = leaf(1), l2 = leaf(2);
  const Sha256Digest two[] = {l0, l1};
  const Sha256Digest swapped[] = {l1, l0};
  EXPECT_EQ(compute_merkle_root(two), node(l0, l1));
  // The two children are hashed in order, so exchanging the leaves must give another root.
  EXPECT_NE(compute_merkle_root(swapped), compute_merkle_root(two));

  const Sha256Digest three[] = {l0, l1, l2};
  const Sha256Digest four_with_pad[] = {l0, l1, l2, kPad};
  EXPECT_EQ(compute_merkle_root(three), node(node(l0, l1), node(l2, kPad)));
  // A pad enters the tree like any other leaf value, so writing it out as the fourth leaf gives
  // the same root as leaving it to the padding.
  EXPECT_EQ(compute_merkle_root(three), compute_merkle_root(four_with_pad));
}

TEST(Merkle, MatchesTheReferenceUpToSeventeenLeaves) {
  // Covers every padding amount up to the 32-leaf level, five leaves padded to eight included.
  std::vector<Sha256Digest> leaves;
  // The roots are compared before the next leaf is added, so the rounds run from the empty list to
  // 17 leaves, the last padded with 15 to reach 32.
  for (int n = 0; n <= 17; ++n) {
    EXPECT_EQ(compute_merkle_root(leaves), reference_root(leaves)) << n << " leaves";
    leaves.push_back(leaf(n));
  }
}

TEST(Merkle, ByteStringLeavesAreCheckedInOrder) {
  std::vector<Bytes> leaves;
  for (int i = 0; i < 4; ++i) {
    const Sha256Digest d = leaf(i);
    leaves.emplace_back(d.begin(), d.end());
  }
  // The same four leaves as fixed-size digests, whose length cannot be wrong; the byte-string form
  // must agree with them.
  const Sha256Digest fixed[] = {leaf(0), leaf(1), leaf(2), leaf(3)};
  ASSERT_TRUE(merkle_root(leaves).has_value());
  EXPECT_EQ(*merkle_root(leaves), compute_merkle_root(fixed));
  EXPECT_EQ(*merkle_root(std::vector<Bytes>{}), kPad);

  leaves[2].pop_back();  // 31 bytes at position 2
  leaves[3].clear();     // a later bad leaf is not the one reported
  const auto r = merkle_root(leaves);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ModuleFunctionErrorKind::InvalidLeaf);
  EXPECT_TRUE(r.error().is_value_error());
  EXPECT_EQ(r.error().message, "leaf 2 must be 32 bytes, got 31");

  // Leaves 2 and 3 are still bad, yet leaf 0 now takes over the report. A leaf that is too long is
  // refused just like one that is too short.
  leaves[0].push_back(0);
  EXPECT_EQ(merkle_root(leaves).error().message, "leaf 0 must be 32 bytes, got 33");
}

// ---- Tagged payload hash ----

const std::string_view kTag = "QOR_PAYLOAD_PLAIN_V1";

Sha256Digest hash_text(std::string_view json, std::optional<std::span<const std::uint8_t>> salt = std::nullopt) {
  auto r = payload_plain_hash(json, salt);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  return r ? *r : Sha256Digest{};
}

TEST(PayloadHash, IsTagThenCanonicalJson) {
  // Keys are sorted, spaces are dropped, and no separator stands between the tag and the JSON.
  EXPECT_EQ(hash_text(R"({ "b": [true, null], "a": 1 })"), h({kTag, R"({"a":1,"b":[true,null]})"}));
  // A top-level scalar follows the tag directly.
  EXPECT_EQ(hash_text(R"("x")"), h({kTag, R"("x")"}));
  EXPECT_EQ(hash_text("1e0"), h({kTag, "1"}));
}

TEST(PayloadHash, DependsOnlyOnTheJsonValue) {
  const Sha256Digest base = hash_text(R"({"a":1,"b":{"c":"d","e":[1,2]}})");
  // The spellings differ in key order, in spacing and number form (1.0 and 1e0 for 1), and in a
  // repeated key. The repeated "a" has the same value both times, so this does not show which one
  // wins.
  for (const char* same : {R"({"b":{"e":[1,2],"c":"d"},"a":1})", "{ \"a\" : 1.0 ,\n \"b\" : { \"c\":\"d\", \"e\":[1e0,2] } }",
                           R"({"a":1,"b":{"c":"d","e":[1,2]},"a":1})"}) {
    EXPECT_EQ(hash_text(same), base) << same;
  }
  // Array order is part of the value, unlike key order.
  EXPECT_NE(hash_text(R"({"a":1,"b":{"c":"d","e":[2,1]}})"), base);
}

TEST(PayloadHash, SaltGoesBetweenTagAndJson) {
  const std::array<std::uint8_t, 16> zeros{};
  std::array<std::uint8_t, 16> salt{};
  // The bytes run from 0xf0 to 0xff, which is not valid UTF-8, so the salt has to be hashed as raw
  // bytes and not as text.
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(0xf0 + i);
  const std::string_view salt_text(reinterpret_cast<const char*>(salt.data()), salt.size());

  EXPECT_EQ(hash_text("[1]", salt), h({kTag, salt_text, "[1]"}));
  EXPECT_EQ(hash_text("[1]", zeros), h({kTag, std::string(16, '\0'), "[1]"}));
  EXPECT_NE(hash_text("[1]", zeros), hash_text("[1]"));
  EXPECT_EQ(hash_text("[1]", std::nullopt), hash_text("[1]"));
}

TEST(PayloadHash, SaltOfAnotherLengthIsRefused) {
  // Length 0 is a salt that was given but is empty. It is refused, whereas std::nullopt means no
  // salt at all.
  for (std::size_t n : {0, 15, 17, 32}) {
    const Bytes salt(n, 1);
    const auto r = payload_plain_hash("{}", std::span<const std::uint8_t>(salt));
    ASSERT_FALSE(r.has_value()) << n;
    EXPECT_EQ(r.error().kind, ModuleFunctionErrorKind::InvalidSalt);
    EXPECT_TRUE(r.error().is_value_error());
    EXPECT_EQ(r.error().message, "salt must be exactly 16 bytes, got " + std::to_string(n));
  }
}

TEST(PayloadHash, JsonIsReadBeforeTheSaltIsChecked) {
  const Bytes salt(3, 1);
  // Both inputs are bad here, an unclosed object and a 3-byte salt, so the error that comes back
  // shows which check runs first.
  const auto r = payload_plain_hash("{", std::span<const std::uint8_t>(salt));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ModuleFunctionErrorKind::InvalidJson);
  EXPECT_EQ(r.error().message, "invalid JSON: EOF while parsing an object at line 1 column 1");
}

TEST(PayloadHash, WriterFailureComesBackAsTheCryptoError) {
  // JSON text has no way to write infinity, so the value is built by hand and passed to the
  // function that takes a parsed value.
  const core::json::Value v(core::json::Array{core::json::Value(-std::numeric_limits<double>::infinity())});
  const auto r = compute_payload_plain_hash(v);
  ASSERT_FALSE(r.has_value());
  // The literal is split after \xa7 because a hex escape takes in every hex digit that follows it,
  // and the 3 would be one.
  EXPECT_EQ(r.error().message(),
            "Serialization error: non-finite number -inf cannot be canonicalized (RFC 8785 \xc2\xa7" "3.2.2.3)");
  const PayloadSalt salt{};
  EXPECT_EQ(*compute_payload_plain_hash(core::json::Value(nullptr), salt), h({kTag, std::string(16, '\0'), "null"}));
}

}  // namespace
}  // namespace velmora::crypto
